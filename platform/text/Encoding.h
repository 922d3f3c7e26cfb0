#pragma once
// The toolkit boundary: byte text (GBK) to and from UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/TextTypes.h"

namespace text {

// UTF-8 <-> GBK with glibc iconv. Characters that the target lacks come back
// as '?', never as a failure of the whole text.
Text FromUtf8(std::string_view utf8);
Text FromUtf8(std::u8string_view utf8);
std::string ToUtf8(std::string_view gbk);

// A UTF-8 literal (u8"...") kept as plain chars, usable wherever a
// std::string_view of UTF-8 bytes is meant (control names, toolkit texts).
// A plain literal with characters beyond ASCII would hold the bytes of the
// file's execution character set instead, which is GBK in the files that
// hold the program's own texts.
template <std::size_t N>
struct Utf8Literal {
  char bytes[N] = {};
  consteval Utf8Literal(const char8_t (&utf8)[N]) {  // NOLINT: converts by design
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<char>(utf8[i]);
  }
  constexpr std::string_view View() const { return {bytes, N - 1}; }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
};

}  // namespace text
