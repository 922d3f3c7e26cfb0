/*
 * Writes a date as GBK text, with a unit after each unpadded number, and drops time parts that are
 * zero at the end.
 */
#include "platform/text/Dates.h"

#include <string>
#include <string_view>

#include "platform/text/Texts.h"

namespace text {

Text TimeToText(const DateTime& t) {
  Text out;
  const auto put = [&out](int number, std::string_view unit) {
    out += std::to_string(number);
    out += unit;
  };
  put(t.year, gbk::kYear);
  put(t.month, gbk::kMonth);
  put(t.day, gbk::kDay);
  // 8:30:00 writes the hour and minute, 0:00:05 all three, and exactly midnight the date alone.
  if (t.second != 0 || t.minute != 0 || t.hour != 0) put(t.hour, gbk::kHour);
  if (t.second != 0 || t.minute != 0) put(t.minute, gbk::kMinute);
  if (t.second != 0) put(t.second, gbk::kSecond);
  return out;
}

}  // namespace text
