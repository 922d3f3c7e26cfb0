#pragma once
// The monitor's own texts, as the GBK bytes the program uses at run time.
// They are defined in Texts.cpp, the one file of this layer compiled with
// GBK as its execution character set.

#include <string_view>

namespace monitor::gbk {

// The market item that selects the spot ticker (the window lists it first,
// before the futures periods).
extern const std::string_view kSpot;  // 币币交易

// Alert directions.
extern const std::string_view kUp;    // 上
extern const std::string_view kDown;  // 下

// The window caption and the price label before the price text.
extern const std::string_view kCaptionPrefix;  // 预警窗口 $
extern const std::string_view kLabelPrefix;    // $

// Shown when the exchange rejects the pair.
extern const std::string_view kPairRejected;  // 货币对填写错误！

// The pieces of an alert log line, around the field texts.
extern const std::string_view kLogPair;   // 货币对：
extern const std::string_view kLogType;   // ----类型：
extern const std::string_view kLogPrice;  // ----当前价格：
extern const std::string_view kLogRise;   // ----上涨至：
extern const std::string_view kLogFall;   // ----下跌至：
extern const std::string_view kLogTime;   // ----

extern const std::string_view kAlerting;  // 正在提醒...
extern const std::string_view kWatching;  // 正在预警...

// Why the last request gave no price, for the status bar.
extern const std::string_view kNoHostName;           // 无法解析交易所的域名
extern const std::string_view kConnectionRefused;    // 交易所拒绝连接
extern const std::string_view kCannotConnect;        // 无法连接交易所
extern const std::string_view kTimedOut;             // 连接交易所超时
extern const std::string_view kCertificateRejected;  // 交易所的证书被拒绝
extern const std::string_view kSecureFailed;         // 无法建立安全连接
extern const std::string_view kRequestFailed;        // 请求交易所失败
extern const std::string_view kUnreadable;           // 交易所的答复无法读取
extern const std::string_view kHttpAnswer;           // 交易所答复 HTTP (then the status)
extern const std::string_view kExchangeSays;         // 交易所答复： (then its code and message)
// What a user can do something about comes first, then "：" and the code and
// message (the status bar part is narrow).
extern const std::string_view kRegionRefused;    // 交易所不为你所在的地区服务
extern const std::string_view kAddressRefused;   // 交易所拒绝了你的网络地址
extern const std::string_view kTooManyRequests;  // 请求过于频繁
extern const std::string_view kReasonEnd;        // ：
// The contract has had no trade yet (then its instrument ID).
extern const std::string_view kNoTradeYet;  // 尚无成交：
// A period's contract right after the exchange moved the names.
extern const std::string_view kNotListedYet;  // 该期合约尚未上市
// While the prices come from a host other than the exchange's global one:
// the watching text, then these around the host's name.
extern const std::string_view kFromHost;     // （来自
extern const std::string_view kFromHostEnd;  // ）

// The desktop note of an alert: its title by direction, and the labels of
// its lines.
extern const std::string_view kNoteRiseTitle;  // 价格上涨提醒
extern const std::string_view kNoteFallTitle;  // 价格下跌提醒
extern const std::string_view kNotePair;       // 货币对：
extern const std::string_view kNotePrice;      // 当前价格：
extern const std::string_view kNoteRiseTo;     // 上涨至：
extern const std::string_view kNoteFallTo;     // 下跌至：

// Files in the run directory.
extern const std::string_view kAlertSound;  // 553680.mp3
extern const std::string_view kAlertLog;    // Warning.txt
extern const std::string_view kIcon;        // zantrel.png

}  // namespace monitor::gbk
