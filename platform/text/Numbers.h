#pragma once
// Numbers read from and written as byte text.

#include <cstdint>
#include <string_view>

#include "platform/text/TextTypes.h"

namespace text {

// The whole text as one plain decimal number: a sign, digits with a point, an
// exponent; spaces, tabs, CR and LF around it. No hex, no infinity, no NaN,
// nothing else in the text, and a value out of the double range fails. False
// (with `value` untouched) when the text is not such a number.
bool ParseDecimal(std::string_view text, double& value);

// Full-width ASCII forms and a few symbols become ASCII first, then the text
// is read like C atof / atoi (decimal only); no number gives 0.
double ToNumber(std::string_view text);
std::int32_t ToInteger(std::string_view text);

Text NumberToText(double value);  // "%.13g", always with a '.' point
Text IntegerToText(std::int64_t value);

}  // namespace text
