/*
 * Turns a session's proxy and bypass lists into a scheme-to-proxy map and a pattern list, then
 * answers each request. A bypassed host goes direct; otherwise the scheme's own proxy is used,
 * else the bare entry's. With "http=p1:80 q:8080", an https request goes to q:8080.
 */
#include "platform/net/ProxyRules.h"

#include <fnmatch.h>

#include "platform/text/Text.h"

namespace platform::net::detail {
namespace {

bool Bypassed(const Session& s, const std::string& host) {
  for (const std::string& pattern : s.bypass) {
    if (pattern == "<local>") {
      if (host.find('.') == std::string::npos) return true;
    } else if (fnmatch(pattern.c_str(), host.c_str(), FNM_CASEFOLD) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ReadProxyRules(Session& session, std::string_view proxyList, std::string_view bypassList) {
  session.useProxy = true;
  for (const std::string& entry : text::SplitAny(proxyList, " ;\t")) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      // A bare entry serves every scheme; as with a repeated scheme, the last one given wins.
      session.proxyByScheme[""] = entry;
    } else {
      session.proxyByScheme[text::AsciiLower(entry.substr(0, eq))] = entry.substr(eq + 1);
    }
  }
  session.bypass = text::SplitAny(bypassList, " ;,\t");
}

std::string ProxyFor(const Session& s, const std::string& scheme, const std::string& host) {
  if (!s.useProxy || Bypassed(s, host)) return {};
  if (auto it = s.proxyByScheme.find(scheme); it != s.proxyByScheme.end()) return it->second;
  if (auto it = s.proxyByScheme.find(""); it != s.proxyByScheme.end()) return it->second;
  return {};
}

}  // namespace platform::net::detail
