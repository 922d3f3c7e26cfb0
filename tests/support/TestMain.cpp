/*
 * Runs every GoogleTest case and maps the outcome to an exit status. A listener appended before
 * RUN_ALL_TESTS and SkipPart both add to one process-wide list of skips. After all cases have run,
 * RunTests prints that list and writes it to the ZANTREL_SKIP_LOG file.
 */
#include "tests/support/TestMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

struct Skip {
  std::string test;  // Suite.Case
  std::string reason;
};

// A function-local static, built on first use, so the listener and SkipPart share it whichever of
// them runs first.
std::vector<Skip>& Skips() {
  static std::vector<Skip> skips;
  return skips;
}

// One line: a reason may run over several, and GoogleTest starts the
// message of a skip with a line of its own.
std::string OneLine(std::string text) {
  // rfind at 0 is a prefix test: "Skipped\nno X\nhere" becomes "no X; here".
  if (text.rfind("Skipped\n", 0) == 0) text.erase(0, 8);
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      // Leading or repeated newlines add no empty item: "a\n\nb" gives "a; b".
      if (!out.empty() && !out.ends_with("; ")) out += "; ";
    } else if (c != '\r') {
      out += c;
    }
  }
  while (out.ends_with("; ") || out.ends_with(" ")) out.pop_back();
  return out.empty() ? "(no reason given)" : out;
}

std::string Name(const ::testing::TestInfo& info) {
  return std::string(info.test_suite_name()) + "." + info.name();
}

class SkipRecorder : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (part.skipped()) reason += (reason.empty() ? "" : "; ") + OneLine(part.message());
    }
    // A skipped case whose skip parts carry no message still gets one entry, "(no reason given)".
    Skips().push_back({Name(info), reason.empty() ? OneLine("") : reason});
  }
};

}  // namespace

void SkipPart(const std::string& reason) {
  // Null when called while no case is running.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = info ? Name(*info) : "(outside any case)";
  std::cout << "[ SKIP PART] " << test << ": " << reason << std::endl;
  Skips().push_back({test, OneLine(reason)});
}

int RunTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* log = std::getenv("ZANTREL_SKIP_LOG");
  // What an earlier run left must not be read as this one's.
  if (log && *log) std::remove(log);
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder);

  // A failure is kept, but the skip summary below still prints.
  const bool failed = RUN_ALL_TESTS() != 0;

  for (const Skip& skip : Skips())
    std::cout << "skipped: " << skip.test << ": " << skip.reason << "\n";
  if (log && *log && !Skips().empty()) {
    std::error_code ec;
    // The error is held in ec and ignored; if the folder cannot be made, the stream below does not
    // open and nothing is written.
    std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ec);
    std::ofstream out(log, std::ios::trunc);
    for (const Skip& skip : Skips()) out << skip.test << "\t" << skip.reason << "\n";
  }
  std::cout.flush();
  if (failed) return 1;
  return Skips().empty() ? 0 : kSkipStatus;
}

}  // namespace testing_support
