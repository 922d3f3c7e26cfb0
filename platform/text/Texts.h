#pragma once
// The byte-text layer's own texts, as GBK bytes: the units of a date and a
// time. They are defined in Texts.cpp, compiled with GBK as its execution
// character set.

#include <string_view>

namespace text::gbk {

extern const std::string_view kYear;    // 年
extern const std::string_view kMonth;   // 月
extern const std::string_view kDay;     // 日
extern const std::string_view kHour;    // 时
extern const std::string_view kMinute;  // 分
extern const std::string_view kSecond;  // 秒

}  // namespace text::gbk
