// Compiled with GBK as the execution character set: these literals are the
// program's run-time bytes. Only <string_view>-level headers may come in.
#include "monitor/Texts.h"

namespace monitor::gbk {

// Each text is declared extern const so that the declaration in Texts.h and this definition name
// one object with external linkage; a namespace-scope const would otherwise stay local to this
// file.
extern const std::string_view kSpot = "币币交易";

extern const std::string_view kUp = "上";
extern const std::string_view kDown = "下";

extern const std::string_view kCaptionPrefix = "预警窗口 $";
extern const std::string_view kLabelPrefix = "$";

extern const std::string_view kPairRejected = "货币对填写错误！";

// Every piece after the pair's label begins with the same separator, so the pieces join straight
// onto the field texts before them.
extern const std::string_view kLogPair = "货币对：";
extern const std::string_view kLogType = "----类型：";
extern const std::string_view kLogPrice = "----当前价格：";
extern const std::string_view kLogRise = "----上涨至：";
extern const std::string_view kLogFall = "----下跌至：";
extern const std::string_view kLogTime = "----";

extern const std::string_view kAlerting = "正在提醒...";
extern const std::string_view kWatching = "正在预警...";

// TroubleOf in TickerRoute picks one of these by transfer failure; an unlisted failure gets the
// general request-failed text.
extern const std::string_view kNoHostName = "无法解析交易所的域名";
extern const std::string_view kConnectionRefused = "交易所拒绝连接";
extern const std::string_view kCannotConnect = "无法连接交易所";
extern const std::string_view kTimedOut = "连接交易所超时";
extern const std::string_view kCertificateRejected = "交易所的证书被拒绝";
extern const std::string_view kSecureFailed = "无法建立安全连接";
extern const std::string_view kRequestFailed = "请求交易所失败";
extern const std::string_view kUnreadable = "交易所的答复无法读取";
// The text ends with a space, and HttpTrouble appends the decimal status directly: status 451
// gives that text then "451".
extern const std::string_view kHttpAnswer = "交易所答复 HTTP ";
extern const std::string_view kExchangeSays = "交易所答复：";
extern const std::string_view kRegionRefused = "交易所不为你所在的地区服务";
extern const std::string_view kAddressRefused = "交易所拒绝了你的网络地址";
extern const std::string_view kTooManyRequests = "请求过于频繁";
// Refused puts this after a reason and before the code; Ask puts it after each regional host's
// name in the tooltip lines.
extern const std::string_view kReasonEnd = "：";
// The instrument ID is appended directly after it, with no space.
extern const std::string_view kNoTradeYet = "尚无成交：";
extern const std::string_view kNotListedYet = "该期合约尚未上市";
extern const std::string_view kFromHost = "（来自 ";
extern const std::string_view kFromHostEnd = "）";

extern const std::string_view kNoteRiseTitle = "价格上涨提醒";
extern const std::string_view kNoteFallTitle = "价格下跌提醒";
extern const std::string_view kNotePair = "货币对：";
extern const std::string_view kNotePrice = "当前价格：";
extern const std::string_view kNoteRiseTo = "上涨至：";
extern const std::string_view kNoteFallTo = "下跌至：";

extern const std::string_view kAlertSound = "553680.mp3";
extern const std::string_view kAlertLog = "Warning.txt";
extern const std::string_view kIcon = "zantrel.png";

}  // namespace monitor::gbk
