#pragma once
// How every test executable runs its cases, so that a skip can neither pass
// for a pass nor hide a failure:
//  - exit status 1 when any case failed, whatever else skipped;
//  - kSkipStatus when nothing failed and a case (or a part of one, see
//    SkipPart) was skipped: CTest reports the test as skipped, never passed;
//  - 0 when every case ran and passed.
// Each skip is printed with its reason, and also written, one per line
// ("Suite.Case<TAB>reason"), to the file that ZANTREL_SKIP_LOG names, where
// tools/test-all.sh collects them. zantrel_test() in cmake/Zantrel.cmake links
// a main that calls RunTests and sets both.

#include <string>

namespace testing_support {

inline constexpr int kSkipStatus = 77;

// InitGoogleTest, every case, and the exit status above. A test with a main
// of its own (one that must do something before threads start) returns this.
int RunTests(int argc, char** argv);

// Records that part of the running case could not be done here (a row of a
// table that needs root, say) while the rest of it runs on; the executable
// then ends as skipped unless something failed.
void SkipPart(const std::string& reason);

}  // namespace testing_support

// What a test needs of the machine: `thing` has ok(), missing() and reason().
// Missing (not installed, or not allowed here) skips the case with the
// reason; anything else that kept it from coming up fails the case.
#define ZANTREL_REQUIRE(thing, what)                                                         \
  do {                                                                                       \
    const auto& zantrel_need_ = (thing);                                                     \
    if (!zantrel_need_.ok()) {                                                               \
      if (zantrel_need_.missing()) GTEST_SKIP() << (what) << ": " << zantrel_need_.reason(); \
      FAIL() << (what) << ": " << zantrel_need_.reason();                                    \
    }                                                                                        \
  } while (false)
