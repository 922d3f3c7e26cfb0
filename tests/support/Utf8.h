#pragma once
// UTF-8 text in tests: written u8"...", so its bytes are UTF-8 whatever the
// file's execution character set, and turned into the plain bytes that
// toolkit names, window titles and command lines take.

#include <string>
#include <string_view>

namespace testing_support {

inline std::string Utf8(std::u8string_view s) { return {s.begin(), s.end()}; }

}  // namespace testing_support
