/*
 * Cuts byte text by position and removes spaces. Left, Right and Middle take byte counts, Middle
 * with a start from 1, and stop at the text's end; Trim and RemoveSpaces step by CharLen, so that
 * both 0x20 and the two-byte A1 A1 count as a space and a trail byte is never tested alone.
 */
#include "platform/text/TextSlices.h"

#include "platform/text/GbkChars.h"

namespace text {

using detail::CharLen;
using detail::IsFullWidthSpace;

Text Left(std::string_view text, int n) {
  if (n <= 0) return {};
  return Text(text.substr(0, static_cast<std::size_t>(n)));
}

Text Right(std::string_view text, int n) {
  if (n <= 0) return {};
  if (static_cast<std::size_t>(n) >= text.size()) return Text(text);
  return Text(text.substr(text.size() - static_cast<std::size_t>(n)));
}

Text Middle(std::string_view text, int start, int n) {
  if (start < 1 || static_cast<std::size_t>(start) > text.size() || n < 1) return {};
  return Text(text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n)));
}

Text Trim(std::string_view text) {
  // Find the first and last characters that are not spaces, walking by
  // character so that a trail byte is never mistaken for a space.
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = CharLen(text, i);
    bool space = text[i] == ' ' || (n == 2 && IsFullWidthSpace(text, i));
    if (!space) {
      if (first == text.size()) first = i;
      // end lies one past the last non-space character. Example: "  ab " gives first 2 and end 4,
      // so "ab"; an all-space text leaves first at the size and gives the empty text.
      end = i + n;
    }
    i += n;
  }
  if (first == text.size()) return {};
  return Text(text.substr(first, end - first));
}

Text RemoveSpaces(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = CharLen(text, i);
    bool space = text[i] == ' ' || (n == 2 && IsFullWidthSpace(text, i));
    if (!space) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace text
