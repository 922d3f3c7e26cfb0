/*
 * Moves between Text and Bytes and builds blank and one-byte texts; BytesToText stops at the first
 * zero byte and Character drops a zero byte, so neither puts a zero inside a Text.
 */
#include "platform/text/TextBytes.h"

#include <algorithm>
#include <cstddef>

namespace text {

Text BytesToText(const Bytes& bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  return Text(reinterpret_cast<const char*>(bytes.data()), n);
}

Bytes TextToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Text BlankText(int n) { return n < 1 ? Text() : Text(static_cast<std::size_t>(n), ' '); }

Bytes BlankBytes(int n) { return n < 1 ? Bytes() : Bytes(static_cast<std::size_t>(n), 0); }

Bytes LeftBytes(const Bytes& bytes, int n) {
  std::size_t k = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), bytes.size());
  // An n below zero gives no bytes; an n past the size gives all of them.
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
}

Text Character(int code) {
  // One byte, the code's low one; a zero byte never enters a text.
  const auto byte = static_cast<char>(code);
  if (byte == 0) return {};
  return Text(1, byte);
}

}  // namespace text
