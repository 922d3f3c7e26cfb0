#pragma once
// Internal to the Internet handle layer: the texts of a request as libcurl
// takes them, and the checks of what a caller hands in for them.

#include <string>
#include <string_view>
#include <vector>

namespace platform::net::detail {

// Whether libcurl reads `url` as a URL.
bool ValidUrl(const std::string& url);

// The host as the authority of a URL: an IPv6 address goes in brackets.
std::string HostPart(const std::string& host);

// A token of a request line (the verb): printable ASCII, no space.
bool ValidToken(std::string_view s);

// The path as a request line can carry it: a space, a control character
// or DEL would end or break the line, so each goes as %XX; everything else,
// an existing %XX included, goes as it is.
std::string RequestTarget(std::string_view path);

// Header lines for libcurl. A line whose value is empty is written "Name;",
// libcurl's way of sending an empty header instead of suppressing one.
// Adds an empty "Expect:" unless the block has an Expect line of its own.
std::vector<std::string> HeaderLines(std::string_view block);

}  // namespace platform::net::detail
