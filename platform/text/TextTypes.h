#pragma once
// Byte text: the program's text is GBK bytes everywhere
// outside the window toolkit. Positions count bytes from 1; a failed search
// gives -1. A byte from 0x80 up starts a two-byte character, and searches only
// match where a character starts, so a trail byte never matches.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace text {

using Text = std::string;                 // GBK bytes, no embedded zero
using Bytes = std::vector<std::uint8_t>;  // any bytes, explicit length
using TextArray = std::vector<Text>;

inline constexpr int kOmitted = std::numeric_limits<int>::min();

inline int Length(std::string_view t) { return static_cast<int>(t.size()); }
inline bool Equal(std::string_view a, std::string_view b) { return a == b; }

}  // namespace text
