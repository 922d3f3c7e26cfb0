/*
 * Sends one request through the platform's internet calls: a session (direct or through a proxy),
 * then a connection to the URL's host and port, then a request for its path. Missing default
 * headers are added, and the body is read in chunks. The raw response headers then give the status
 * and the cookies set. Every exit closes the handles opened so far through CloseAll.
 */
#include "http/WebRequest.h"

#include <cstring>

#include "http/Cookies.h"
#include "http/HeaderText.h"
#include "http/SetCookies.h"
#include "http/UrlParts.h"
#include "platform/net/Internet.h"
#include "platform/thread/Thread.h"

namespace http {

namespace net = platform::net;

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::size_t kReadChunk = 1024;
// Response header blocks longer than this are not kept; only their status is read, and only for a
// caller that passed an outcome.
constexpr int kHeaderBufferSize = 5000;

// Closes the handles opened so far, newest first; a worker whose end was
// requested leaves right after.
void CloseAll(net::InternetHandle request, net::InternetHandle connection,
              net::InternetHandle session) {
  net::InternetCloseHandle(request);
  net::InternetCloseHandle(connection);
  net::InternetCloseHandle(session);
  // Checked last, so that a worker told to end leaves no handle open.
  platform::CheckEnd();
}

text::Text AgentFrom(const text::Text& headers) {
  if (text::Find(headers, "User-Agent:", 1, true) == -1) return text::Text(kDefaultAgent);
  // The appended line end lets a User-Agent on the last line find its end marker; an empty result
  // falls back to HeaderValue of the whole text.
  text::Text agent = text::Trim(TextBetween(headers + text::Text(kCrLf), "User-Agent:", kCrLf));
  if (agent.empty()) agent = text::Trim(HeaderValue(headers));
  return agent;
}

void AddDefaultHeaders(text::Text& headers, std::string_view url, const text::Text& cookies) {
  const auto missing = [&](std::string_view name) { return text::Find(headers, name) == -1; };
  // Only the first line goes in without a leading line end, so every later line can start with
  // one.
  if (headers.empty()) {
    headers = "Accept: */*";
  } else if (missing("Accept:")) {
    headers += "\r\nAccept: */*";
  }
  if (missing("Referer:")) (headers += "\r\nReferer: ") += url;
  if (missing("Accept-Language:")) headers += "\r\nAccept-Language: zh-cn";
  if (missing("Content-Type:")) headers += "\r\nContent-Type: application/x-www-form-urlencoded";
  if (!cookies.empty()) {
    // Cookies that already hold "Cookie:" are taken as whole header lines.
    headers += text::Find(cookies, "Cookie:") != -1 ? "\r\n" : "\r\nCookie: ";
    headers += cookies;
  }
}

Failure FailureOf(net::FailureKind kind) {
  switch (kind) {
    case net::FailureKind::kResolve:
      return Failure::kResolve;
    case net::FailureKind::kRefused:
      return Failure::kRefused;
    case net::FailureKind::kConnect:
      return Failure::kConnect;
    case net::FailureKind::kTimeout:
      return Failure::kTimeout;
    case net::FailureKind::kCertificate:
      return Failure::kCertificate;
    case net::FailureKind::kTls:
      return Failure::kTls;
    // Both fall through to kOther; the mapping is read only after a call failed.
    case net::FailureKind::kNone:
    case net::FailureKind::kOther:
      break;
  }
  return Failure::kOther;
}

// The status code of a header block's status line ("HTTP/1.1 404 Not Found").
int StatusOf(std::string_view headers) {
  const std::size_t space = headers.find(' ');
  if (headers.substr(0, 5) != "HTTP/" || space == std::string_view::npos) return 0;
  int status = 0;
  // At most three digits after the first space: "HTTP/1.1 404 Not Found" has its space at 8 and
  // gives 404; a non-digit there gives 0.
  for (std::size_t i = space + 1; i < headers.size() && i < space + 4; ++i) {
    if (headers[i] < '0' || headers[i] > '9') return 0;
    status = status * 10 + (headers[i] - '0');
  }
  return status;
}

}  // namespace

text::Bytes WebRequest(std::string_view url, const WebRequestOptions& o) {
  int method = o.method;
  if (method < 0 || method > 2) method = 0;
  static constexpr const char* kVerbs[] = {"GET", "POST", "HEAD"};
  const char* verb = kVerbs[method];
  const bool secure = text::ToLower(text::Left(url, 8)) == "https://";

  text::Text headers = o.headers ? *o.headers : text::Text();
  const text::Text agent = AgentFrom(headers);

  net::InternetHandle session =
      o.proxy.empty()
          ? net::InternetOpen(agent, net::kAccessDirect, {}, {})
          : net::InternetOpen(agent, net::kAccessProxy, secure ? o.proxy : "http=" + o.proxy, "");
  WebOutcome unused;
  // Without the caller's outcome a local one takes the writes, so later steps need no null checks.
  WebOutcome& outcome = o.outcome ? *o.outcome : unused;
  outcome = {};
  if (!session) {
    outcome.failure = Failure::kNoRequest;
    CloseAll(0, 0, session);
    return {};
  }

  net::InternetHandle connection = net::InternetConnect(session, UrlHost(url), UrlPort(url));
  if (!connection) {
    outcome.failure = Failure::kNoRequest;
    CloseAll(0, connection, session);
    return {};
  }

  std::uint32_t flags = net::kFlagReload | net::kFlagNeedFile;
  // Passed cookies, even empty ones, turn the shared cookie store off for this request.
  if (o.cookies) flags |= net::kFlagNoCookies;
  if (o.noRedirect) flags |= net::kFlagNoAutoRedirect;
  flags |= secure ? net::kFlagSecure : net::kFlagIgnoreRedirectToHttps;

  net::InternetHandle request =
      net::HttpOpenRequest(connection, verb, UrlPath(url), "HTTP/1.1", flags);
  if (!request) {
    outcome.failure = Failure::kNoRequest;
    CloseAll(request, connection, session);
    return {};
  }

  const text::Text cookiesSent = o.cookies ? *o.cookies : text::Text();
  AddDefaultHeaders(headers, url, cookiesSent);
  if (o.headers) *o.headers = headers;

  text::Bytes postBytes = o.postBytes ? *o.postBytes : text::Bytes();
  bool sent = false;
  if (method == 0) {
    sent = net::HttpSendRequest(request, headers, nullptr, 0);
  } else {
    // POST and HEAD send postBytes, or postText's bytes when those are empty, and hand the bytes
    // sent back to the caller.
    if (postBytes.empty()) postBytes = text::TextToBytes(o.postText);
    if (o.postBytes) *o.postBytes = postBytes;
    sent = net::HttpSendRequest(request, headers, postBytes.data(), postBytes.size());
  }
  if (!sent) outcome.failure = FailureOf(net::LastFailureKind());

  text::Bytes body;
  text::Bytes chunk(kReadChunk, 0);
  for (;;) {
    std::size_t count = 0;
    const bool read = net::InternetReadFile(request, chunk.data(), chunk.size(), &count);
    // A read failure counts only when sending worked and no failure is noted yet, so the first
    // failure stands.
    if (!read && sent && outcome.failure == Failure::kNone) {
      outcome.failure = FailureOf(net::LastFailureKind());
    }
    // A zero count ends the body, whether after its end or after a failed read.
    if (count == 0) break;
    body.insert(body.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
  }

  text::Text responseHeaders = text::BlankText(kHeaderBufferSize);
  std::uint32_t length = kHeaderBufferSize;
  if (net::HttpQueryRawHeaders(request, responseHeaders.data(), &length)) {
    responseHeaders.resize(std::strlen(responseHeaders.c_str()));  // text ends at a zero byte
    outcome.status = StatusOf(responseHeaders);
  } else if (o.outcome && length > static_cast<std::uint32_t>(kHeaderBufferSize)) {
    // The block does not fit the caller's text, but the status still counts.
    std::string whole(length, '\0');
    if (net::HttpQueryRawHeaders(request, whole.data(), &length)) outcome.status = StatusOf(whole);
  }
  // Rewrites each spelling of the name as "Set-Cookie", the case CookiesSetBy looks for.
  responseHeaders = text::Replace(responseHeaders, "Set-Cookie", "Set-Cookie", 1, 0, false);

  CloseAll(request, connection, session);

  text::Text newCookies = CookiesSetBy(responseHeaders);
  if (o.mergeCookies && o.cookies) newCookies = MergeCookies(*o.cookies, newCookies);
  if (o.newCookies) *o.newCookies = newCookies;
  if (o.responseHeaders) *o.responseHeaders = responseHeaders;
  return body;
}

}  // namespace http
