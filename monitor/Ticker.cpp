#include "monitor/Ticker.h"

#include <initializer_list>
#include <memory>

namespace monitor {
namespace {

constexpr std::string_view kPricePath = "ticker.last";

text::Text Fetch(const Context& context, std::initializer_list<std::string_view> urlPieces) {
  text::Text url;
  for (std::string_view piece : urlPieces) url += piece;
  return text::BytesToText(context.fetch(url));
}

}  // namespace

text::Text FetchSpotTicker(const Context& context, std::string_view pair) {
  return Fetch(context, {"https://", kApiHost, kSpotPath, pair});
}

text::Text FetchFuturesTicker(const Context& context, std::string_view pair,
                              std::string_view contractType) {
  return Fetch(context, {"https://", kApiHost, kFuturesPath, contractType, kFuturesSymbol, pair});
}

text::Text ReadLastPrice(json::JsonObject& json, std::string_view answer) {
  json.Parse(answer);
  std::unique_ptr<json::JsonObject> last = json.GetMemberObject(kPricePath);
  text::Text price = last->ToJsonText();
  last->Destroy();
  return price;
}

}  // namespace monitor
