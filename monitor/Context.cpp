#include "monitor/Context.h"

#include "http/WebRequest.h"

namespace monitor {

TickerSource WebTickerSource() {
  return [](std::string_view url) { return http::WebRequest(url); };
}

text::Text InRunDirectory(const Context& context, std::string_view gbkName) {
  text::Text path = context.runDirectory;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(gbkName);
  return path;
}

}  // namespace monitor
