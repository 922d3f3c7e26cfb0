#pragma once
// Dates and times written as byte text.

#include "platform/text/TextTypes.h"

namespace text {

struct DateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};
// "%d年%d月%d日" then "%d时%d分%d秒" / "%d时%d分" / "%d时" / nothing.
Text TimeToText(const DateTime& t);

}  // namespace text
