#pragma once
// Parts of a byte text: its ends, a middle, and the text without its spaces.

#include <string_view>

#include "platform/text/TextTypes.h"

namespace text {

Text Left(std::string_view text, int n);
Text Right(std::string_view text, int n);
Text Middle(std::string_view text, int start, int n);

// Drops 0x20 and the full-width space (A1 A1) at both ends.
Text Trim(std::string_view text);
// Drops every 0x20 and A1 A1.
Text RemoveSpaces(std::string_view text);

}  // namespace text
