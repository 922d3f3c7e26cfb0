#pragma once
// Internal to the byte-text layer: the characters of a GBK text.

#include <cstddef>
#include <string_view>

namespace text::detail {

inline bool IsLead(unsigned char c) { return c >= 0x80; }

// Byte length of the character starting at i.
inline std::size_t CharLen(std::string_view t, std::size_t i) {
  return (IsLead(static_cast<unsigned char>(t[i])) && i + 1 < t.size()) ? 2 : 1;
}

inline char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool IsFullWidthSpace(std::string_view t, std::size_t i) {
  return i + 1 < t.size() && static_cast<unsigned char>(t[i]) == 0xA1 &&
         static_cast<unsigned char>(t[i + 1]) == 0xA1;
}

}  // namespace text::detail
