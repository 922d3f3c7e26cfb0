// Compiled with GBK as the execution character set: these literals are the
// program's run-time bytes. Only <string_view>-level headers may come in.
#include "platform/text/Texts.h"

namespace text::gbk {

extern const std::string_view kYear = "年";
extern const std::string_view kMonth = "月";
extern const std::string_view kDay = "日";
extern const std::string_view kHour = "时";
extern const std::string_view kMinute = "分";
extern const std::string_view kSecond = "秒";

}  // namespace text::gbk
