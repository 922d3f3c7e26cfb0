#pragma once
// Internal to the Internet handle layer: which proxy, if any, a session's
// request goes through.

#include <string>
#include <string_view>

#include "platform/net/HandleTable.h"

namespace platform::net::detail {

// Sets a session to use the proxies of `proxyList` but for the hosts of
// `bypassList` (see InternetOpen in Internet.h for their form).
void ReadProxyRules(Session& session, std::string_view proxyList, std::string_view bypassList);

// The proxy for a request of `scheme` ("http", "https") to `host` (lower
// case); empty: direct.
std::string ProxyFor(const Session& s, const std::string& scheme, const std::string& host);

}  // namespace platform::net::detail
