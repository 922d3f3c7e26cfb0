// The calls of the Internet handle layer. The pieces: HandleTable (what the
// handles stand for), ProxyRules (which proxy a request takes), RequestText
// (a request's URL and header lines as libcurl takes them), NetSettings (the
// limits in force) and CurlPool (the transfers). The hooks for tests are in
// NetTesting.cpp, a library of their own.
#include "platform/net/Internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <variant>

#include "platform/net/CurlPool.h"
#include "platform/net/HandleTable.h"
#include "platform/net/NetSettings.h"
#include "platform/net/ProxyRules.h"
#include "platform/net/RequestText.h"
#include "platform/text/Text.h"
#include "platform/thread/Thread.h"

namespace platform::net {
namespace {

using detail::Connection;
using detail::CurlPool;
using detail::Handles;
using detail::HeaderLines;
using detail::HostPart;
using detail::ProxyFor;
using detail::Request;
using detail::RequestTarget;
using detail::Session;
using detail::Transfer;
using detail::ValidToken;
using detail::ValidUrl;

// Per thread, so each caller reads the reason for its own last failure, as with errno; a later
// failing call overwrites it, while a succeeding call leaves it as it was.
thread_local std::string tLastFailure;
thread_local FailureKind tLastFailureKind = FailureKind::kNone;

// Records why the calling thread's call failed; gives the call's failure value.
template <typename T>
T Fail(T value, std::string_view why, FailureKind kind = FailureKind::kOther) {
  tLastFailure = std::string(why);
  tLastFailureKind = kind;
  return value;
}

// Sorts a failed transfer by libcurl's result code; a refused connect is told apart from other
// connect failures by the system's error number recorded for it.
FailureKind KindOf(const Transfer& t) {
  switch (t.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureKind::kResolve;
    case CURLE_COULDNT_CONNECT:
      return t.osErrno == ECONNREFUSED ? FailureKind::kRefused : FailureKind::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::kTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return FailureKind::kCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CIPHER:
      return FailureKind::kTls;
    default:
      return FailureKind::kOther;
  }
}

// A failed transfer's reason, with the lock on `t` held.
template <typename T>
T FailTransfer(T value, const Transfer& t) {
  return Fail(value, t.failure, KindOf(t));
}

constexpr std::string_view kEnded = "the calling worker's end was requested";

}  // namespace

std::string LastFailure() { return tLastFailure; }

FailureKind LastFailureKind() { return tLastFailureKind; }

InternetHandle InternetOpen(std::string_view agent, int accessType, std::string_view proxyList,
                            std::string_view bypassList) {
  // Checked before any handle is made, so an ended worker leaves nothing behind to close.
  if (EndRequested()) return Fail<InternetHandle>(0, kEnded);
  auto s = std::make_shared<Session>();
  // The agent goes into a header line: nothing after a line break belongs to it.
  s->agent = std::string(agent.substr(0, agent.find_first_of("\r\n")));
  // Only a proxy session reads the proxy and bypass lists; a direct one ignores them.
  if (accessType == kAccessProxy) {
    detail::ReadProxyRules(*s, proxyList, bypassList);
  } else if (accessType != kAccessDirect) {
    return Fail<InternetHandle>(0, "unknown access type");
  }
  return Handles().Add(std::move(s));
}

InternetHandle InternetConnect(InternetHandle session, std::string_view host, int port) {
  if (EndRequested()) return Fail<InternetHandle>(0, kEnded);
  auto s = Handles().Get<Session>(session);
  if (!s) return Fail<InternetHandle>(0, "not a session handle");
  // Port 0 is allowed here: HttpOpenRequest later turns it into the scheme's default port.
  if (host.empty() || port < 0 || port > 65535)
    return Fail<InternetHandle>(0, "no host or no port");
  auto c = std::make_shared<Connection>();
  c->session = std::move(s);
  c->host = std::string(host);
  c->port = port;
  // Only a host: text that a URL would read as user, path, query or fragment
  // would send the request somewhere else than the name says.
  if (c->host.find_first_of("@/?#\\") != std::string::npos ||
      !ValidUrl("http://" + HostPart(c->host) + "/"))
    return Fail<InternetHandle>(0, "the host is not a host name");
  return Handles().Add(std::move(c));
}

InternetHandle HttpOpenRequest(InternetHandle connection, std::string_view verb,
                               std::string_view path, std::string_view version,
                               std::uint32_t flags) {
  if (EndRequested()) return Fail<InternetHandle>(0, kEnded);
  auto c = Handles().Get<Connection>(connection);
  if (!c) return Fail<InternetHandle>(0, "not a connection handle");
  // An empty version is taken as HTTP/1.1, the only version libcurl is set to speak.
  if (!ValidToken(verb) || (!version.empty() && version != "HTTP/1.1"))
    return Fail<InternetHandle>(0, "invalid verb or HTTP version");
  auto r = std::make_shared<Request>();
  r->connection = c;
  r->verb = std::string(verb);
  r->flags = flags;
  const bool secure = flags & kFlagSecure;
  const int port = c->port != 0 ? c->port : (secure ? 443 : 80);
  std::string p = RequestTarget(path);
  // If RequestTarget gives "index.html", this makes "/index.html"; an empty result becomes "/".
  if (p.empty() || p[0] != '/') p.insert(0, "/");
  r->url = (secure ? "https://" : "http://") + HostPart(c->host) + ":" + std::to_string(port) + p;
  // The composed URL is checked as a whole, so a bad path fails here rather than at send time.
  if (!ValidUrl(r->url)) return Fail<InternetHandle>(0, "the path does not form a URL");
  return Handles().Add(std::move(r));
}

bool HttpSendRequest(InternetHandle request, std::string_view headers, const void* body,
                     std::size_t bodyLength) {
  if (EndRequested()) return Fail(false, kEnded);
  auto r = Handles().Get<Request>(request);
  if (!r) return Fail(false, "not a request handle");
  // A request handle sends once; its Transfer is the one that later reads and header queries draw
  // from.
  if (r->transfer) return Fail(false, "the request was sent already");
  auto t = std::make_shared<Transfer>();
  const Session& s = *r->connection->session;
  t->url = r->url;
  t->verb = r->verb;
  t->agent = s.agent;
  t->secure = r->flags & kFlagSecure;
  t->proxy = ProxyFor(s, t->secure ? "https" : "http", text::AsciiLower(r->connection->host));
  t->headerLines = HeaderLines(headers);
  // A null body and a zero length both mean there is nothing to send.
  t->hasBody = body != nullptr && bodyLength > 0;
  if (t->hasBody) t->body.assign(static_cast<const char*>(body), bodyLength);
  if (!t->hasBody && r->verb == "POST") t->hasBody = true;  // an empty body, Content-Length: 0
  // Configure sends a HEAD with a body as a custom request rather than with NOBODY, so this flag
  // records that its answer still has no body.
  t->endAtHeaders = t->hasBody && r->verb == "HEAD";
  t->useCookieStore = !(r->flags & kFlagNoCookies);
  t->followRedirects = !(r->flags & kFlagNoAutoRedirect);
  // Matters only for a plain request: a secure one may redirect only to https, and a plain one
  // only to http unless this flag is set.
  t->allowRedirectToHttps = r->flags & kFlagIgnoreRedirectToHttps;
  // The limits are copied into the transfer now, so it keeps the values in force at send time.
  t->timeouts = CurrentTimeouts();
  t->bodyLimit = CurrentBodyLimit();
  r->transfer = t;
  CurlPool::Instance().Submit(t);

  // Returns as soon as there is something to report: the end, the first body byte or a complete
  // header block. The body is left for InternetReadFile. While waiting, this thread may drive the
  // engine itself.
  CurlPool::Instance().Wait(*t, CurrentStopToken(),
                            [&] { return t->done || t->responseBegun || t->headersComplete; });
  // A stop during the wait leaves the transfer in the pool; closing the handle abandons it.
  if (EndRequested()) return Fail(false, kEnded);
  std::lock_guard lock(t->mutex);
  // Complete headers count as success even when the body later fails; that failure then comes out
  // of InternetReadFile.
  if (t->headersComplete || !t->failed) return true;
  return FailTransfer(false, *t);
}

bool InternetReadFile(InternetHandle request, void* buffer, std::size_t size, std::size_t* count) {
  // Zeroed first, so every failure path reports that nothing was read.
  if (count) *count = 0;
  if (EndRequested()) return Fail(false, kEnded);
  // A zero-size read with a null buffer is allowed and copies nothing.
  if (!count || (!buffer && size > 0)) return Fail(false, "no buffer");
  auto r = Handles().Get<Request>(request);
  if (!r || !r->transfer) return Fail(false, "not a request handle that was sent");
  Transfer& t = *r->transfer;
  bool unpause = false;
  // Blocks only while nothing is unread and the transfer is still running.
  CurlPool::Instance().Wait(t, CurrentStopToken(), [&] { return t.done || t.UnreadSize() > 0; });
  if (EndRequested()) return Fail(false, kEnded);
  {
    std::lock_guard lock(t.mutex);
    // Example: with 300 bytes unread and size 100, this copies 100, moves unreadFrom on by 100 and
    // leaves 200 unread.
    const std::size_t n = std::min(size, t.UnreadSize());
    if (n > 0) std::memcpy(buffer, t.unread.data() + t.unreadFrom, n);
    t.unreadFrom += n;
    *count = n;
    // Resumes only once fewer than kPauseAt / 2 (524288) bytes remain unread. unpauseAsked stops
    // repeated reads from queuing more than one resume; the engine clears it when it acts on the
    // request.
    if (t.paused && !t.unpauseAsked && t.UnreadSize() < CurlPool::kPauseAt / 2) {
      t.unpauseAsked = true;
      unpause = true;
    }
    // Bytes already received are handed out before a failure is reported, so only an empty read
    // shows the failure.
    if (n == 0 && t.failed) return FailTransfer(false, t);
  }
  // Posted after t.mutex is released; the engine thread takes that lock itself when it runs the
  // resume.
  if (unpause) CurlPool::Instance().Unpause(r->transfer);
  return true;
}

bool HttpQueryRawHeaders(InternetHandle request, char* buffer, std::uint32_t* length) {
  // Failures here leave LastFailure untouched; they only return false.
  if (!length || EndRequested()) return false;
  auto r = Handles().Get<Request>(request);
  if (!r || !r->transfer) return false;
  Transfer& t = *r->transfer;
  std::lock_guard lock(t.mutex);
  // Until the headers are complete there is nothing to copy and no size to report.
  if (!t.headersComplete) return false;
  // Example: a 120-byte header block needs 121 bytes with its terminating null. A 100-byte buffer
  // gets *length = 121 and false; a 121-byte buffer gets the text and *length = 120.
  const std::size_t need = t.headerBlock.size() + 1;
  if (!buffer || need > *length) {
    *length = static_cast<std::uint32_t>(std::min<std::size_t>(need, UINT32_MAX));
    return false;
  }
  std::memcpy(buffer, t.headerBlock.c_str(), need);
  *length = static_cast<std::uint32_t>(need - 1);
  return true;
}

void InternetCloseHandle(InternetHandle handle) {
  // Removing the handle first makes it unknown to every other call before its transfer is dropped.
  auto o = Handles().Remove(handle);
  if (!o) return;
  // Only a sent request has a transfer to abandon; a session or connection lives on while requests
  // still hold it.
  if (auto* r = std::get_if<std::shared_ptr<Request>>(&*o); r && (*r)->transfer)
    CurlPool::Instance().Abandon((*r)->transfer);
}

std::string EscapeQueryValue(std::string_view value) {
  std::string out;
  // libcurl takes an int length: a longer value goes in pieces.
  constexpr std::size_t kPiece = 1 << 20;
  // Example: a value of 2.5 MiB is escaped in pieces of 1 MiB, 1 MiB and 0.5 MiB, joined in order.
  // Escaping works byte by byte, so a cut between pieces changes nothing in the result.
  for (std::size_t at = 0; at < value.size(); at += kPiece) {
    const std::string_view piece = value.substr(at, kPiece);
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, piece.data(), static_cast<int>(piece.size())), &curl_free);
    // A null result from libcurl is treated as running out of memory.
    if (!escaped) throw std::bad_alloc();
    out += escaped.get();
  }
  return out;
}

}  // namespace platform::net
