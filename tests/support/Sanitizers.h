#pragma once
// What a test needs to know about the sanitizer build it runs in.

namespace testing_support {

// How many times slower than a normal build the sanitizers run the code under
// test. Tests that set time limits (a script's budget) or bound how long
// something takes scale them by it, so that the same limit is met first as in
// a normal build.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 2;
#else
inline constexpr int kSlowdown = 1;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace testing_support
