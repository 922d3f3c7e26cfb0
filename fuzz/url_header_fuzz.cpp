// URL and header helpers on any bytes: the first input byte picks the
// helper, the rest give its texts.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/HeaderText.h"
#include "http/UrlParts.h"

namespace {

using text::Text;

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "url_header_fuzz: broken: %s\n", what);
  std::abort();
}

Text TakeText(FuzzedDataProvider& in, std::size_t most = 96) {
  std::string s = in.ConsumeRandomLengthString(most);
  std::erase(s, '\0');
  return s;
}

bool Contains(std::string_view whole, std::string_view part) {
  return whole.find(part) != std::string_view::npos;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void CheckTextBetween(FuzzedDataProvider& in) {
  const Text from = TakeText(in, 8);
  const Text to = TakeText(in, 8);
  const int start = in.ConsumeIntegralInRange(-2, 100);
  const bool ignoreCase = in.ConsumeBool();
  const Text t = TakeText(in);
  const Text between = http::TextBetween(t, from, to, start, ignoreCase);
  Check(Contains(t, between), "TextBetween: not a part of the text");
  // Markers without the quote token are taken as they are: the text holds
  // start marker, result and end marker in a row.
  if (!ignoreCase && !between.empty() && !Contains(from, "#") && !Contains(to, "#"))
    Check(Contains(t, from + between + to), "TextBetween: not between the markers");
  if (!from.empty() && !Contains(from, "#") && text::Find(t, from, start, ignoreCase) == -1)
    Check(between.empty(), "TextBetween: found without the start marker");
}

void CheckHeaderValue(FuzzedDataProvider& in) {
  const Text line = TakeText(in);
  const Text value = http::HeaderValue(line);
  Check(Contains(line, value), "HeaderValue: not a part of the line");
  if (!Contains(line, ":")) Check(value.empty(), "HeaderValue: a value without a colon");
  Check(text::Trim(value) == value, "HeaderValue: not trimmed");
}

void CheckUrl(FuzzedDataProvider& in) {
  const Text url = TakeText(in, 128);
  const Text host = http::UrlHost(url);
  const Text hostPort = http::UrlHost(url, true);
  const Text path = http::UrlPath(url);
  const int port = http::UrlPort(url);
  const Text lower = text::ToLower(url);
  Check(text::ToLower(host) == host, "UrlHost: not lower case");
  Check(Contains(lower, hostPort), "UrlHost: not a part of the URL");
  Check(hostPort.compare(0, host.size(), host) == 0, "UrlHost: host not before its port");
  Check(!path.empty() && path.front() == '/', "UrlPath: no leading slash");
  Check(path == "/" || (url.size() >= path.size() &&
                        url.compare(url.size() - path.size(), path.size(), path) == 0),
        "UrlPath: not the URL's end");
  // A written port of plain digits is the port; none gives the scheme's.
  if (hostPort.size() > host.size()) {
    const Text written = hostPort.substr(host.size() + 1);
    if (AllDigits(written) && written.size() <= 5 && written.find(':') == Text::npos)
      Check(port == std::stoi(written), "UrlPort: not the written port");
  } else if (!Contains(hostPort, ":")) {
    const bool https = text::AsciiLower(url.substr(0, 5)) == "https";
    Check(port == (https ? 443 : 80), "UrlPort: not the scheme's default");
  }
}

// A URL put together from a scheme, a host, a port and a path reads back as
// those parts, except where the plain text steps knowingly differ: a host
// that also occurs in the scheme, and "http://" inside a URL without one.
void CheckUrlFromParts(FuzzedDataProvider& in) {
  static constexpr std::string_view kSchemes[] = {"", "http://", "https://", "HTTPS://", "Http://"};
  static constexpr std::string_view kHostBytes = "abcxyzABZ019.-_";
  const std::string_view scheme = kSchemes[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
  Text host;
  for (char c : in.ConsumeRandomLengthString(12))
    host += kHostBytes[static_cast<unsigned char>(c) % kHostBytes.size()];
  const bool withPort = in.ConsumeBool();
  const int writtenPort = in.ConsumeIntegralInRange(1, 65535);
  Text path = TakeText(in);
  if (!path.empty()) path.insert(path.begin(), '/');
  const Text url = Text(scheme) + host + (withPort ? ":" + std::to_string(writtenPort) : "") + path;
  const Text lowerHost = text::AsciiLower(host);
  if (host.empty() || Contains(text::AsciiLower(scheme), lowerHost)) return;
  if (scheme.empty() && text::Find(url, "http://", 1, true) != -1) return;
  Check(http::UrlHost(url) == lowerHost, "UrlHost: not the host");
  Check(http::UrlPath(url) == (path.empty() ? "/" : path), "UrlPath: not the path");
  const bool https = text::AsciiLower(scheme) == "https://";
  Check(http::UrlPort(url) == (withPort ? writtenPort : https ? 443 : 80), "UrlPort: wrong port");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      CheckTextBetween(in);
      break;
    case 1:
      CheckHeaderValue(in);
      break;
    case 2:
      CheckUrl(in);
      break;
    default:
      CheckUrlFromParts(in);
      break;
  }
  return 0;
}
