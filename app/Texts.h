#pragma once
// The application shell's own texts, as GBK bytes. They are defined in
// Texts.cpp, the one file of this layer compiled with GBK as its execution
// character set.

#include <string_view>

namespace app::gbk {

extern const std::string_view kMainCaption;  // Zantrel
extern const std::string_view kPriceNull;    // null
extern const std::string_view kTypeLabel;    // 类型：
extern const std::string_view kFallToLabel;  // 下跌至：
extern const std::string_view kRiseToLabel;  // 上涨至：
extern const std::string_view kPairLabel;    // 货币对：

// Market items after the spot one (monitor::gbk::kSpot, which the worker
// knows too): the futures contract periods.
extern const std::string_view kThisWeekItem;  // this_week
extern const std::string_view kNextWeekItem;  // next_week
extern const std::string_view kQuarterItem;   // quarter

extern const std::string_view kStatusLabel;  // 状态：
extern const std::string_view kReady;        // 就绪

// The start/stop button's captions: idle and running.
extern const std::string_view kStart;  // 启动
extern const std::string_view kStop;   // 停止

extern const std::string_view kDefaultFallTo;  // 5
extern const std::string_view kDefaultRiseTo;  // 7
extern const std::string_view kDefaultPair;    // eos_usd

extern const std::string_view kWelcomeTitle;  // 信息
extern const std::string_view kWelcomeLine1;
extern const std::string_view kWelcomeLine2;
extern const std::string_view kWelcomeLine3;
extern const std::string_view kLineBreak;  // CR LF

}  // namespace app::gbk
