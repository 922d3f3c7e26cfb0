#pragma once
// The process-wide transfer engine under the Internet handle layer: one
// libcurl multi handle, so connections, TLS sessions, the cookie store and
// the CA store outlive the handles of single requests. Callers hand in a
// Transfer and wait on it. One thread at a time drives the multi handle: a
// caller waiting on its transfer while nobody else does (so a lone request
// costs no thread hop), otherwise the engine thread, which also carries on
// the transfers nobody waits on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/net/NetSettings.h"

namespace platform::net::detail {

using Clock = std::chrono::steady_clock;

struct Transfer {
  // Set by the caller before submission, read-only afterwards.
  std::string url;
  std::string verb;
  std::string agent;
  std::string proxy;  // empty: direct
  std::vector<std::string> headerLines;
  std::string body;
  bool hasBody = false;
  bool useCookieStore = false;
  bool followRedirects = true;
  bool secure = false;
  bool endAtHeaders = false;  // the answer has no body (HEAD sent with a body)
  bool allowRedirectToHttps = false;
  Timeouts timeouts;
  std::size_t bodyLimit = 0;

  std::mutex mutex;
  std::condition_variable_any changed;
  // Guarded by mutex.
  bool done = false;
  bool failed = false;
  bool abandoned = false;
  bool responseBegun = false;    // a body byte arrived, or the transfer ended
  bool headersComplete = false;  // the last response's header block ended
  std::string headerBlock;       // of the last response, CR LF lines
  std::size_t headerBytesSeen = 0;
  int status = 0;  // of the last response
  bool sawLocation = false;
  std::string unread;  // body bytes not yet taken by the reader
  std::size_t unreadFrom = 0;
  std::size_t bodyReceived = 0;
  bool paused = false;
  bool unpauseAsked = false;
  std::string failure;  // why it failed, once done and failed
  int curlCode = 0;     // libcurl's result (CURLcode) once done and failed
  long osErrno = 0;     // the system's error number of the last connect
  // The driver of the multi handle only.
  char errorText[256] = {};  // libcurl's error buffer (CURL_ERROR_SIZE)
  void* easy = nullptr;
  void* headerList = nullptr;
  bool connected = false;
  bool hopping = false;  // following a redirect: the rest of its body, then the next connect
  Clock::time_point lastActivity{};
  std::int64_t lastDown = -1, lastUp = -1;

  std::size_t UnreadSize() const { return unread.size() - unreadFrom; }
};

class CurlPool {
 public:
  static CurlPool& Instance();
  ~CurlPool();

  // Starts the transfer; its waiters are notified as it progresses. The
  // caller waits on it next (Wait), which sets it going.
  void Submit(std::shared_ptr<Transfer> t);
  // Waits until `done` holds (called with t.mutex held) or `stop` is
  // requested; drives the multi handle meanwhile when nobody else does.
  void Wait(Transfer& t, const std::stop_token& stop, const std::function<bool()>& done);
  // Drops a transfer still under way; returns at once.
  void Abandon(const std::shared_ptr<Transfer>& t);
  // Resumes a transfer paused because its reader fell behind.
  void Unpause(const std::shared_ptr<Transfer>& t);
  // Runs `job` on the thread that drives the multi handle, with the share
  // that holds the cookie store, DNS and TLS session caches (a CURLSH*), and
  // returns once it ran.
  void WithShare(const std::function<void(void* share)>& job);
  int ActiveCount() const;

  // Bytes kept unread per transfer before the server is paused.
  static constexpr std::size_t kPauseAt = 1 << 20;

 private:
  CurlPool();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::net::detail
