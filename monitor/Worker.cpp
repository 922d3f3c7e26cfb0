/*
 * Runs the monitoring loop. Each pass builds the ticker request from the market combo and the pair
 * edit box, and asks context.fetch for an answer. The answer's kind becomes either a price or a
 * rejection of the pair. The pass then shows that price, checks it against the fall-to and rise-to
 * edits, and waits before polling again.
 */
#include "monitor/Worker.h"

#include <memory>

#include "json/JsonObject.h"
#include "monitor/Alert.h"
#include "monitor/AlertToRaise.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "monitor/PumpingDelay.h"
#include "monitor/Texts.h"
#include "monitor/Ticker.h"

namespace monitor {
namespace {

// An answer holding this, in this case, anywhere, rejects the pair.
constexpr std::string_view kErrorMarker = "error";

text::Text TextOf(const Context& context, std::string_view control) {
  return context.ui.GetText(control, platform::kPropCaption);
}

// The combo's item text, not its index, decides the market: it is either the spot entry or a
// futures period.
text::Text SelectedMarket(const Context& context) {
  auto selected =
      static_cast<int>(context.ui.GetInt(controls::组合框_类型, platform::kPropSelection));
  return context.ui.ComboItemText(controls::组合框_类型, selected);
}

// Any selection whose text differs from the spot entry is passed to FuturesTicker as the contract
// type.
TickerRequest Request(const Context& context) {
  if (SelectedMarket(context) == gbk::kSpot) {
    return SpotTicker(TextOf(context, controls::编辑框_货币对));
  }
  text::Text contractType = SelectedMarket(context);
  text::Text pair = TextOf(context, controls::编辑框_货币对);
  return FuturesTicker(pair, contractType);
}

void ShowPrice(const Context& context, const text::Text& price) {
  text::Text caption(gbk::kCaptionPrefix);
  caption += price;
  context.ui.SetText(controls::主窗口, platform::kPropCaption, caption);
  text::Text label(gbk::kLabelPrefix);
  label += price;
  context.ui.SetText(controls::标签_实时价格, platform::kPropCaption, label);
}

bool Alerting() { return AlertFlag != 0; }

// AlertFlag, set while an alert is on, reaches AlertToRaise as alertOn alongside the three
// numbers.
void CheckThresholds(const Context& context, const text::Text& price) {
  PriceCheck check;
  check.price = text::ToNumber(price);
  check.fallTo = text::ToNumber(TextOf(context, controls::编辑框_下跌至));
  check.riseTo = text::ToNumber(TextOf(context, controls::编辑框_上涨至));
  check.alertOn = Alerting();
  // RaiseAlert never returns: the worker leaves it only when it is ended.
  switch (AlertToRaise(check)) {
    case AlertKind::kFall:
      RaiseAlert(context, gbk::kDown);
    case AlertKind::kRise:
      RaiseAlert(context, gbk::kUp);
    case AlertKind::kNone:
      return;
  }
}

// CheckEnd throws ThreadEnded once the start/stop handler has requested the end; otherwise the
// caller's return ends the routine.
void RejectPair(const Context& context) {
  context.ui.MessageBox(gbk::kPairRejected, platform::kMbOk);
  context.ui.SetStatusText(controls::状态条1, 1, gbk::kPairRejected);
  if (context.startStop) context.startStop();
  platform::CheckEnd();
}

}  // namespace

void MonitorWorker(const Context& context) {
  json::JsonObject json;
  text::Text price;
  for (;;) {
    TickerAnswer answer = context.fetch(Request(context));
    switch (answer.kind) {
      case TickerAnswer::Kind::kBody:
        if (text::Find(answer.body, kErrorMarker) != -1) {
          RejectPair(context);
          return;
        }
        price = ReadLastPrice(json, answer.body);
        break;
      case TickerAnswer::Kind::kUnknownPair:
        RejectPair(context);
        return;
      case TickerAnswer::Kind::kPrice:
        price = std::move(answer.price);
        break;
      case TickerAnswer::Kind::kNoPrice:
        // As a failed request on the old service: no price to show.
        price.clear();
        break;
    }
    // An empty price still reaches both displays and the threshold check, so a poll without a
    // price blanks the shown price rather than keeping the last one.
    ShowPrice(context, price);
    CheckThresholds(context, price);
    // The delay throws ThreadEnded when the end is requested, which ends this loop when no pair
    // was rejected.
    PumpingDelay(1, kDelaySeconds, context.clock);
  }
}

}  // namespace monitor
