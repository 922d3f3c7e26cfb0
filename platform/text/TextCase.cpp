/*
 * Folds A-Z to a-z and compares texts without regard to case. ToLower steps by character with
 * CharLen and leaves two-byte characters whole, while IsAscii, AsciiLower and the comparisons work
 * byte by byte, so every byte in A-Z folds.
 */
#include "platform/text/TextCase.h"

#include "platform/text/GbkChars.h"

namespace text {

using detail::CharLen;
using detail::FoldAscii;
using detail::IsLead;

Text ToLower(std::string_view text) {
  Text out(text);
  for (std::size_t i = 0; i < out.size();) {
    std::size_t n = CharLen(out, i);
    if (n == 1) out[i] = FoldAscii(out[i]);
    i += n;
  }
  return out;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (IsLead(static_cast<unsigned char>(c))) return false;
  return true;
}

Text AsciiLower(std::string_view text) {
  Text out(text);
  for (char& c : out) c = FoldAscii(c);
  return out;
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  // Unequal lengths fail at once, before any byte is compared.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace text
