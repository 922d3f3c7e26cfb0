#pragma once
// Letter case of byte text.

#include <string_view>

#include "platform/text/TextTypes.h"

namespace text {

// A-Z only; two-byte characters are left alone.
Text ToLower(std::string_view text);

// Byte-wise ASCII, for keywords and protocol texts (names of languages,
// headers, schemes): every byte A-Z folds, whatever comes before it.
bool IsAscii(std::string_view text);  // no byte from 0x80 up
Text AsciiLower(std::string_view text);
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);
bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix);

}  // namespace text
