// Compiled with GBK as the execution character set: every literal here is
// the byte text the program shows. Only <string_view>-level headers may come
// in.
#include "app/Texts.h"

namespace app::gbk {

extern const std::string_view kMainCaption = "Zantrel";
extern const std::string_view kPriceNull = "null";
extern const std::string_view kTypeLabel = "类型：";
extern const std::string_view kFallToLabel = "下跌至：";
extern const std::string_view kRiseToLabel = "上涨至：";
extern const std::string_view kPairLabel = "货币对：";

extern const std::string_view kThisWeekItem = "this_week";
extern const std::string_view kNextWeekItem = "next_week";
extern const std::string_view kQuarterItem = "quarter";

extern const std::string_view kStatusLabel = "状态：";
extern const std::string_view kReady = "就绪";

extern const std::string_view kStart = "启动";
extern const std::string_view kStop = "停止";

extern const std::string_view kDefaultFallTo = "5";
extern const std::string_view kDefaultRiseTo = "7";
extern const std::string_view kDefaultPair = "eos_usd";

extern const std::string_view kWelcomeTitle = "信息";
extern const std::string_view kWelcomeLine1 =
    "欢迎大家使用Zantrel，该软件支持全平台所有币种，且支持合约行情预警！";
extern const std::string_view kWelcomeLine2 = "如需使用币币交易请将分类设为‘币币交易’！";
extern const std::string_view kWelcomeLine3 = "使用说明：https://zantrel.example/";
extern const std::string_view kLineBreak = "\r\n";

}  // namespace app::gbk
