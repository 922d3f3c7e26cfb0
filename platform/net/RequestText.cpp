#include "platform/net/RequestText.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>

#include "platform/text/Text.h"

namespace platform::net::detail {

bool ValidUrl(const std::string& url) {
  // A worker asks for the same few URLs at every poll, and what libcurl's
  // parser says of a text does not change: the last texts it took are kept
  // for the thread, so a poll does not parse them again.
  constexpr std::size_t kKept = 4;
  thread_local std::array<std::string, kKept> taken;
  thread_local std::size_t next = 0;
  if (std::find(taken.begin(), taken.end(), url) != taken.end() && !url.empty()) return true;
  CURLU* u = curl_url();
  if (!u) return false;
  const bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(u);
  if (ok && !url.empty()) {
    taken[next] = url;
    next = (next + 1) % kKept;
  }
  return ok;
}

std::string HostPart(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool ValidToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
}

std::string RequestTarget(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> HeaderLines(std::string_view block) {
  std::vector<std::string> lines;
  bool hasExpect = false;
  std::size_t i = 0;
  while (i <= block.size()) {
    std::size_t j = block.find("\r\n", i);
    if (j == std::string_view::npos) j = block.size();
    std::string line(block.substr(i, j - i));
    i = j + 2;
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos &&
        line.find_first_not_of(" \t", colon + 1) == std::string::npos) {
      line = line.substr(0, colon) + ";";
    }
    if (text::StartsWithAsciiNoCase(line, "expect:") ||
        text::StartsWithAsciiNoCase(line, "expect;"))
      hasExpect = true;
    lines.push_back(std::move(line));
  }
  // libcurl would add "Expect: 100-continue" to large bodies; nothing else does.
  if (!hasExpect) lines.emplace_back("Expect:");
  return lines;
}

}  // namespace platform::net::detail
