#pragma once
// Texts and byte arrays: one made from the other, blank ones, and single
// bytes.

#include <string_view>

#include "platform/text/TextTypes.h"

namespace text {

Text BytesToText(const Bytes& bytes);  // up to the first zero byte
Bytes TextToBytes(std::string_view text);
Text BlankText(int n);    // n spaces
Bytes BlankBytes(int n);  // n zero bytes
Bytes LeftBytes(const Bytes& bytes, int n);
Text Character(int code);  // one byte, the low one; a zero byte gives the empty text

}  // namespace text
