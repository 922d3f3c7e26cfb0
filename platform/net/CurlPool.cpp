#include "platform/net/CurlPool.h"

#include <curl/curl.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "platform/net/TransferCallbacks.h"
#include "platform/net/TrustStore.h"

namespace platform::net::detail {

struct CurlPool::Impl {
  enum class Op { kAdd, kRemove, kUnpause, kWithShare };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> transfer;
    std::promise<void>* done = nullptr;
    std::function<void(void*)> job = nullptr;  // kWithShare
  };

  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::mutex shareLocks[CURL_LOCK_DATA_LAST];

  mutable std::mutex mutex;
  std::condition_variable idle;  // the engine thread waits here for work
  std::deque<Command> commands;
  bool quit = false;
  // Whether a thread drives the multi handle: the engine thread, or a caller
  // waiting on its own transfer. Only the driver touches the multi handle,
  // `active` and the libcurl side of transfers.
  bool driven = false;
  std::atomic<int> activeCount{0};
  std::vector<std::shared_ptr<Transfer>> active;  // the driver only
  std::thread thread;

  Impl() {
    multi = curl_multi_init();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "net-engine");  // as tools like top show it
      Run();
    });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      quit = true;
    }
    idle.notify_one();
    curl_multi_wakeup(multi);
    thread.join();
    for (auto& t : active) Finish(*t, true, "the connection pool was shut down");
    active.clear();
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->shareLocks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->shareLocks[data].unlock();
  }

  // Queues a command for the driver, waking it: out of its poll when there
  // is one, else the engine thread. With `byCaller` the calling thread is
  // about to drive or wait itself (Submit, then Wait) and wakes nobody idle.
  void Post(Command c, bool byCaller = false) {
    bool wakeDriver = false;
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(c));
      wakeDriver = driven;
    }
    if (wakeDriver) {
      curl_multi_wakeup(multi);
    } else if (!byCaller) {
      idle.notify_one();
    }
  }

  // True when there is work and nobody drives; mutex held.
  bool WorkWaiting() const { return !driven && (!commands.empty() || !active.empty()); }

  // Gives the multi handle up; the engine thread takes over what is left.
  void Release() {
    bool left = false;
    {
      std::lock_guard lock(mutex);
      driven = false;
      left = WorkWaiting();
    }
    if (left) idle.notify_one();
  }

  // The engine thread drives the transfers nobody waits on, and sleeps while
  // there are none: an idle program spends nothing here.
  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        idle.wait(lock, [&] { return quit || WorkWaiting(); });
        if (quit) return;
        driven = true;
      }
      Advance();
      Sleep();
      {
        std::lock_guard lock(mutex);
        driven = false;
      }
    }
  }

  // Runs the queued commands and lets libcurl move every transfer on.
  void Advance() {
    std::deque<Command> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(commands);
    }
    for (Command& c : batch) Execute(c);
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      if (t) Complete(t, msg->data.result);
    }
  }

  // Waits for the sockets, the next silence deadline or a wake-up.
  void Sleep() {
    const auto wait = EnforceSilence();
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  // A caller waiting on its own transfer drives the multi handle itself when
  // nobody else does: the request goes out and its answer comes in on the
  // caller's thread, without waking the engine thread and being woken by it.
  void Wait(Transfer& t, const std::stop_token& stop, const std::function<bool()>& done) {
    {
      std::lock_guard lock(t.mutex);
      if (done()) return;  // the answer came in already
    }
    bool drive = false;
    {
      std::lock_guard lock(mutex);
      drive = !driven && !stop.stop_requested();
      if (drive) driven = true;
    }
    if (drive) {
      std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi); });
      for (;;) {
        Advance();
        {
          std::lock_guard lock(t.mutex);
          if (done() || stop.stop_requested()) break;
        }
        Sleep();
      }
      Release();
      return;
    }
    // Someone drives already: the transfer's callbacks wake this thread. The
    // engine thread may sleep with a command of ours queued (Submit).
    {
      std::lock_guard lock(mutex);
      if (WorkWaiting()) idle.notify_one();
    }
    std::unique_lock lock(t.mutex);
    t.changed.wait(lock, stop, done);
  }

  void Execute(Command& c) {
    switch (c.op) {
      case Op::kAdd:
        Start(c.transfer);
        break;
      case Op::kRemove:
        if (auto it = std::find(active.begin(), active.end(), c.transfer); it != active.end()) {
          Finish(**it, true, "abandoned");
          active.erase(it);
          activeCount = static_cast<int>(active.size());
        }
        break;
      case Op::kUnpause: {
        Transfer& t = *c.transfer;
        if (!t.easy) break;
        {
          std::lock_guard lock(t.mutex);
          t.unpauseAsked = false;
          if (!t.paused) break;
          t.paused = false;
          t.lastActivity = Clock::now();  // a slow reader is not a silent server
        }
        curl_easy_pause(static_cast<CURL*>(t.easy), CURLPAUSE_CONT);
        break;
      }
      case Op::kWithShare:
        c.job(share);
        break;
    }
    if (c.done) c.done->set_value();
  }

  void Start(const std::shared_ptr<Transfer>& tp) {
    Transfer& t = *tp;
    {
      std::lock_guard lock(t.mutex);
      if (t.abandoned) return;
      t.lastActivity = Clock::now();
    }
    CURL* e = curl_easy_init();
    curl_slist* list = nullptr;
    bool ok = e != nullptr;
    for (const std::string& line : t.headerLines) {
      if (!ok) break;
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (!next) ok = false;
      list = next ? next : list;
    }
    if (ok) ok = Configure(e, t, list);
    if (ok) ok = curl_multi_add_handle(multi, e) == CURLM_OK;
    if (!ok) {
      if (e) curl_easy_cleanup(e);
      curl_slist_free_all(list);
      std::lock_guard lock(t.mutex);
      t.done = t.failed = t.responseBegun = true;
      t.failure = "the request could not be set up";
      NotifyLocked(t);
      return;
    }
    t.easy = e;
    t.headerList = list;
    active.push_back(tp);
    activeCount = static_cast<int>(active.size());
  }

  bool Configure(CURL* e, Transfer& t, curl_slist* list) {
    const auto ms = [](std::chrono::milliseconds d) { return static_cast<long>(d.count()); };
    bool ok = true;
    const auto set = [&](CURLoption o, auto v) {
      ok = ok && curl_easy_setopt(e, o, v) == CURLE_OK;
    };
    set(CURLOPT_PRIVATE, &t);
    set(CURLOPT_ERRORBUFFER, t.errorText);
    set(CURLOPT_URL, t.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR,
        t.secure ? "https" : (t.allowRedirectToHttps ? "http,https" : "http"));
    set(CURLOPT_FOLLOWLOCATION, t.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, 20L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, t.agent.c_str());
    set(CURLOPT_HTTPHEADER, list);
    // Proxies come from the caller only, never from the environment.
    set(CURLOPT_PROXY, t.proxy.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SHARE, share);
    if (t.useCookieStore) set(CURLOPT_COOKIEFILE, "");
    // TLS: always verified, against the store loaded once.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    set(CURLOPT_CONNECTTIMEOUT_MS, ms(t.timeouts.connect));
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_PREREQFUNCTION, &OnConnected);
    set(CURLOPT_PREREQDATA, &t);
    if (t.hasBody) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      set(CURLOPT_POSTFIELDS, t.body.data());
      if (t.verb != "POST") set(CURLOPT_CUSTOMREQUEST, t.verb.c_str());
    } else if (t.verb == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (t.verb == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, t.verb.c_str());
    }
    return ok;
  }

  // Releases the libcurl side of a transfer and wakes its waiters. `why`
  // says what failed when libcurl's own error text does not.
  void Finish(Transfer& t, bool failed, std::string_view why = {}) {
    if (t.easy) {
      CURL* e = static_cast<CURL*>(t.easy);
      curl_multi_remove_handle(multi, e);
      curl_easy_cleanup(e);
      t.easy = nullptr;
    }
    curl_slist_free_all(static_cast<curl_slist*>(t.headerList));
    t.headerList = nullptr;
    std::lock_guard lock(t.mutex);
    if (!t.done) {
      t.done = true;
      t.failed = failed;
      if (failed && t.failure.empty()) t.failure = t.errorText[0] ? t.errorText : std::string(why);
    }
    t.responseBegun = true;
    NotifyLocked(t);
  }

  void Complete(Transfer* raw, CURLcode result) {
    auto it = std::find_if(active.begin(), active.end(), [&](auto& p) { return p.get() == raw; });
    if (it == active.end()) return;
    std::shared_ptr<Transfer> keep = *it;
    active.erase(it);
    activeCount = static_cast<int>(active.size());
    if (result != CURLE_OK) {
      long osErrno = 0;
      if (keep->easy)
        curl_easy_getinfo(static_cast<CURL*>(keep->easy), CURLINFO_OS_ERRNO, &osErrno);
      std::lock_guard lock(keep->mutex);
      keep->curlCode = result;
      keep->osErrno = osErrno;
    }
    Finish(*keep, result != CURLE_OK, curl_easy_strerror(result));
  }

  // Fails transfers whose server has been silent too long; returns how long
  // the engine may sleep before the next deadline. With nothing under way it
  // sleeps until a command wakes it: an idle program spends nothing here.
  std::chrono::milliseconds EnforceSilence() {
    using std::chrono::milliseconds;
    const auto now = Clock::now();
    milliseconds wait = active.empty() ? std::chrono::hours(24) : milliseconds{1000};
    std::vector<std::shared_ptr<Transfer>> expired;
    for (auto& tp : active) {
      Transfer& t = *tp;
      std::lock_guard lock(t.mutex);
      // Before the first connect libcurl's own connect time-out applies.
      if ((!t.connected && !t.hopping) || t.paused) continue;
      const bool sending = t.hasBody && t.lastUp < static_cast<std::int64_t>(t.body.size()) &&
                           !t.responseBegun && t.lastDown <= 0;
      const milliseconds limit = !t.connected ? t.timeouts.connect
                                 : sending    ? t.timeouts.send
                                              : t.timeouts.receive;
      const auto deadline = t.lastActivity + limit;
      if (deadline <= now) {
        expired.push_back(tp);
      } else {
        wait = std::min(wait, std::chrono::ceil<milliseconds>(deadline - now));
      }
    }
    for (auto& tp : expired) {
      active.erase(std::find(active.begin(), active.end(), tp));
      {
        std::lock_guard lock(tp->mutex);
        tp->curlCode = CURLE_OPERATION_TIMEDOUT;
      }
      Finish(*tp, true, "the server was silent for longer than the time-out");
    }
    activeCount = static_cast<int>(active.size());
    return std::max(wait, milliseconds{1});
  }
};

CurlPool& CurlPool::Instance() {
  // libcurl (and with it OpenSSL) is initialised before this object is
  // complete, so its destructor runs before OpenSSL's own exit handler.
  static CurlPool pool;
  return pool;
}

CurlPool::CurlPool() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_ = std::make_unique<Impl>();
}

CurlPool::~CurlPool() { impl_.reset(); }

void CurlPool::Submit(std::shared_ptr<Transfer> t) {
  impl_->Post({Impl::Op::kAdd, std::move(t)}, true);
}

void CurlPool::Wait(Transfer& t, const std::stop_token& stop, const std::function<bool()>& done) {
  impl_->Wait(t, stop, done);
}

void CurlPool::Abandon(const std::shared_ptr<Transfer>& t) {
  {
    std::lock_guard lock(t->mutex);
    t->abandoned = true;
    if (t->done) return;
  }
  impl_->Post({Impl::Op::kRemove, t});
}

void CurlPool::Unpause(const std::shared_ptr<Transfer>& t) { impl_->Post({Impl::Op::kUnpause, t}); }

void CurlPool::WithShare(const std::function<void(void*)>& job) {
  std::promise<void> done;
  auto f = done.get_future();
  impl_->Post({Impl::Op::kWithShare, nullptr, &done, job});
  f.wait();
}

int CurlPool::ActiveCount() const { return impl_->activeCount; }

}  // namespace platform::net::detail
