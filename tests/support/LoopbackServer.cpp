/*
 * Runs a loopback HTTP or HTTPS test server. An acceptor thread polls the listening socket and
 * gives each accepted connection its own worker thread. The worker reads requests (the head up to
 * the blank line, then Content-Length bytes of body), records each one under the shared mutex,
 * asks the current handler for a Reply and writes it in that reply's mode. Impl owns all the state
 * and the public class only forwards to it. Shutdown sets `stopping`, shuts every open socket so
 * blocked reads return, wakes waiters, and joins the acceptor and then each worker; the recorded
 * requests stay readable afterwards.
 */
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

using namespace std::chrono_literals;
// Nothing a test server does may run longer than this.
constexpr auto kMaxActivity = 20s;

// ASCII-only lowercasing, independent of locale; used to match a header name whatever its case.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Splits at each CR LF. Because the loop runs while i <= size, an empty string yields one empty
// piece and a trailing CR LF yields a trailing empty piece. Example: "a\r\nb" gives "a" (j=1, i
// becomes 3), then "b" (j=npos→4, i becomes 6, loop ends).
std::vector<std::string> SplitCrLf(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find("\r\n", i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 2;
  }
  return out;
}

// One accepted connection, plain or TLS, with blocking I/O.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  // Returns the byte count, or -1 for a close, an error or a TLS failure alike; callers treat any
  // nonpositive result as the end of the connection.
  long Read(char* buf, std::size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      return r > 0 ? r : -1;
    }
    ssize_t r = recv(fd, buf, n, 0);
    return r > 0 ? r : -1;
  }
  // Loops because send and SSL_write may take only part of the buffer. MSG_NOSIGNAL keeps a
  // departed peer on a plain socket from raising SIGPIPE.
  bool Write(const char* data, std::size_t n) {
    while (n > 0) {
      long w;
      if (ssl) {
        int r = SSL_write(ssl, data, static_cast<int>(n));
        w = r > 0 ? r : -1;
      } else {
        w = send(fd, data, n, MSG_NOSIGNAL);
      }
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
};

}  // namespace

std::vector<std::string> Received::Lines() const { return SplitCrLf(head); }
// Lines() always has at least one element, even for an empty head, so front() is defined.
std::string Received::RequestLine() const { return Lines().front(); }
std::vector<std::string> Received::HeaderLines() const {
  auto lines = Lines();
  lines.erase(lines.begin());
  return lines;
}

// `extraHeaders` goes in just before the blank line, so each of its headers must end in its own CR
// LF. Example: Ok("hi") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
Reply Reply::Ok(const std::string& body, const std::string& extraHeaders) {
  Reply r;
  r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
            extraHeaders + "\r\n" + body;
  return r;
}

std::function<Reply(const Received&)> TunnellingProxy(int port, const std::string& plainBody) {
  return [port, plainBody](const Received& r) {
    // rfind at position 0 is a prefix test: only a request line starting with CONNECT is
    // tunnelled.
    if (r.RequestLine().rfind("CONNECT", 0) != 0) return Reply::Ok(plainBody);
    Reply t;
    t.mode = Reply::Mode::kTunnel;
    t.tunnelPort = port;
    return t;
  };
}

struct LoopbackServer::Impl {
  int listenFd = -1;
  std::string address;
  int port = 0;
  SSL_CTX* ctx = nullptr;
  bool secure = false;
  std::atomic<bool> stopping{false};
  std::atomic<bool> readNothing{false};
  mutable std::mutex mutex;
  std::condition_variable stopCv;
  Handler handler;
  std::vector<Received> requests;
  std::vector<int> openFds;
  // Counts every accepted connection and is never decremented; `openFds` holds only those still
  // being served, so Shutdown can shut them.
  int connections = 0;
  std::thread acceptor;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers;  // acceptor thread only

  Impl(Handler h, const CertAndKey* tls, bool resumption, const Endpoint& at)
      : address(at.address), handler(std::move(h)) {
    // TLS writes go through write(2): a peer that left must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    if (tls) {
      secure = true;
      ctx = SSL_CTX_new(TLS_server_method());
      BIO* cb = BIO_new_mem_buf(tls->certPem.data(), static_cast<int>(tls->certPem.size()));
      X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
      BIO_free(cb);
      BIO* kb = BIO_new_mem_buf(tls->keyPem.data(), static_cast<int>(tls->keyPem.size()));
      EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
      BIO_free(kb);
      if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 ||
          SSL_CTX_use_PrivateKey(ctx, key) != 1)
        throw std::runtime_error("bad test certificate");
      X509_free(cert);
      EVP_PKEY_free(key);
      // With the session cache and tickets off, no session can be resumed, so each connection
      // performs a full handshake.
      if (!resumption) {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(ctx, 0);
      }
    }
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(at.port));
    if (inet_pton(AF_INET, at.address.c_str(), &addr.sin_addr) != 1 ||
        bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd, 64) != 0) {
      close(listenFd);
      if (ctx) SSL_CTX_free(ctx);
      throw std::runtime_error("cannot listen on " + at.address + ":" + std::to_string(at.port));
    }
    // With port 0 the kernel picks a free port; getsockname reads the actual one back before the
    // acceptor starts.
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    acceptor = std::thread([this] { AcceptLoop(); });
  }

  ~Impl() { Shutdown(); }

  // Repeated calls do nothing once listenFd is -1. The order matters: `stopping` first so loops
  // exit, then shutting sockets unblocks recv and SSL_read, the notify ends WaitStop, and the
  // acceptor is joined before the workers so no new worker appears while they are joined.
  void Shutdown() {
    if (listenFd < 0) return;
    stopping = true;
    {
      std::lock_guard lock(mutex);
      for (int fd : openFds) shutdown(fd, SHUT_RDWR);
    }
    stopCv.notify_all();
    shutdown(listenFd, SHUT_RDWR);
    acceptor.join();
    for (auto& w : workers) w.thread.join();
    workers.clear();
    close(listenFd);
    listenFd = -1;
    if (ctx) SSL_CTX_free(ctx);
    ctx = nullptr;
  }

  void AcceptLoop() {
    while (!stopping) {
      pollfd p{listenFd, POLLIN, 0};
      // The 50 ms timeout makes the loop recheck `stopping` even when no client connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Reap finished connections so a long run keeps few threads.
      std::erase_if(workers, [](Worker& w) {
        if (!*w.done) return false;
        w.thread.join();
        return true;
      });
      // `stopping` is rechecked under the lock. Shutdown sets it before taking the lock to shut
      // `openFds`, so a connection accepted after that pass is closed here instead of getting a
      // worker nothing would shut.
      std::lock_guard lock(mutex);
      if (stopping) {
        close(fd);
        break;
      }
      ++connections;
      openFds.push_back(fd);
      // The flag is shared with the thread so the acceptor can join only threads that have already
      // finished.
      auto done = std::make_shared<std::atomic<bool>>(false);
      workers.push_back({std::thread([this, fd, done] {
                           Serve(fd);
                           *done = true;
                         }),
                         done});
    }
  }

  void Forget(int fd) {
    std::lock_guard lock(mutex);
    openFds.erase(std::remove(openFds.begin(), openFds.end(), fd), openFds.end());
  }

  // Reads one request; false when the peer closed or sent garbage.
  bool ReadRequest(Conn& c, std::string& pending, Received& out) {
    // The head must be complete within kMaxActivity; the deadline is checked before each read.
    const auto until = std::chrono::steady_clock::now() + kMaxActivity;
    char buf[16384];
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      long n = c.Read(buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    // The head excludes the blank line. Bytes after the body stay in `pending` for the next
    // request on the same connection.
    out.head = pending.substr(0, end);
    out.arrived = std::chrono::steady_clock::now();
    pending.erase(0, end + 4);
    std::size_t length = 0;
    for (const auto& line : out.HeaderLines()) {
      // Compares the first 15 characters case-insensitively, and the last matching header wins.
      // Example: "content-length: 12" gives 12, since stoul skips the leading space.
      if (Lower(line.substr(0, 15)) == "content-length:") length = std::stoul(line.substr(15));
    }
    while (pending.size() < length) {
      long n = c.Read(buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    out.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
  }

  void Serve(int fd) {
    Conn c{fd, nullptr};
    if (ctx) {
      c.ssl = SSL_new(ctx);
      SSL_set_fd(c.ssl, fd);
      // A failed handshake closes the connection without recording any request.
      if (SSL_accept(c.ssl) != 1) {
        ERR_clear_error();
        Finish(c);
        return;
      }
    }
    // After StopReading the worker reads nothing until the server stops or kMaxActivity passes.
    if (readNothing) WaitStop(kMaxActivity);
    std::string pending;
    for (;;) {
      Received req;
      if (stopping || !ReadRequest(c, pending, req)) break;
      Handler h;
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        index = requests.size();
        requests.push_back(req);
        // The handler is copied under the lock so SetHandler may replace it while this reply is
        // being built.
        h = handler;
      }
      Reply reply = h(req);
      // Taken before the write: the client cannot have had the answer any
      // earlier, however long this thread waits to run again.
      const auto writing = std::chrono::steady_clock::now();
      const bool written = Answer(c, reply);
      if (written && reply.mode == Reply::Mode::kNormal) {
        std::lock_guard lock(mutex);
        requests[index].answered = writing;
      }
      // Only a fully written kNormal reply without `close` keeps the connection open for another
      // request.
      if (!written || reply.close || reply.mode != Reply::Mode::kNormal) break;
    }
    Finish(c);
  }

  void Finish(Conn& c) {
    // Leaves `openFds` before close, so Shutdown cannot shut a descriptor number the system has
    // since reused.
    Forget(c.fd);
    if (c.ssl) {
      SSL_free(c.ssl);
      ERR_clear_error();
    }
    close(c.fd);
  }

  // True when stopping was requested, false when the time ran out.
  bool WaitStop(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return stopCv.wait_for(lock, d, [&] { return stopping.load(); });
  }

  bool Answer(Conn& c, const Reply& r) {
    using Mode = Reply::Mode;
    // In every mode except trickle, `interval` is a delay before answering; a stop during that
    // delay drops the reply. In trickle mode it is the gap between bytes.
    if (r.mode != Mode::kTrickle && r.interval.count() > 0 && WaitStop(r.interval)) return false;
    switch (r.mode) {
      case Mode::kNormal:
        return c.Write(r.bytes.data(), r.bytes.size());
      case Mode::kStall:
        if (!r.bytes.empty()) c.Write(r.bytes.data(), r.bytes.size());
        WaitStop(kMaxActivity);
        return false;
      case Mode::kTrickle:
        for (char ch : r.bytes) {
          if (!c.Write(&ch, 1) || WaitStop(r.interval)) return false;
        }
        return true;
      case Mode::kReset: {
        if (!r.bytes.empty()) c.Write(r.bytes.data(), r.bytes.size());
        // Linger on with a zero timeout makes close send a TCP reset instead of a normal FIN;
        // quiet shutdown keeps TLS from sending its close alert.
        linger l{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        if (c.ssl) SSL_set_quiet_shutdown(c.ssl, 1);
        return false;
      }
      case Mode::kEndless: {
        if (!c.Write(r.bytes.data(), r.bytes.size())) return false;
        // Sends 16 KiB blocks until the peer stops taking them, the server stops or kMaxActivity
        // passes.
        const std::string block(16384, 'x');
        const auto until = std::chrono::steady_clock::now() + kMaxActivity;
        while (!stopping && std::chrono::steady_clock::now() < until) {
          if (!c.Write(block.data(), block.size())) break;
        }
        return false;
      }
      case Mode::kTunnel:
        Tunnel(c, r.tunnelPort);
        return false;
    }
    return false;
  }

  // Relays raw socket bytes without going through `ssl`, so it works on a plain proxy connection.
  // Any bytes already read into the caller's `pending` are not forwarded.
  void Tunnel(Conn& c, int targetPort) {
    int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(targetPort));
    if (connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // The client gets 502 when nothing listens on the target port.
      const std::string no = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      c.Write(no.data(), no.size());
      close(up);
      return;
    }
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    c.Write(ok.data(), ok.size());
    const auto until = std::chrono::steady_clock::now() + kMaxActivity;
    char buf[16384];
    while (!stopping && std::chrono::steady_clock::now() < until) {
      pollfd p[2] = {{c.fd, POLLIN, 0}, {up, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        // Either side closing, or a send that takes fewer bytes than were read, ends the relay.
        if (n <= 0 || send(up, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      if (p[1].revents) {
        ssize_t n = recv(up, buf, sizeof buf, 0);
        if (n <= 0 || send(c.fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
    }
    close(up);
  }
};

LoopbackServer::LoopbackServer(Handler handler, const CertAndKey* tls, bool tlsResumption,
                               const Endpoint& at)
    : impl_(std::make_unique<Impl>(std::move(handler), tls, tlsResumption, at)) {}
LoopbackServer::~LoopbackServer() = default;

int LoopbackServer::Port() const { return impl_->port; }

std::string LoopbackServer::Url(const std::string& path) const {
  return std::string(impl_->secure ? "https" : "http") + "://" + impl_->address + ":" +
         std::to_string(Port()) + path;
}

std::vector<Received> LoopbackServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t LoopbackServer::RequestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

Received LoopbackServer::Request(std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.at(index);
}

// The total accepted so far, finished connections included.
int LoopbackServer::Connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

// Takes effect only for connections whose worker has not yet passed its readNothing check.
void LoopbackServer::StopReading() { impl_->readNothing = true; }

void LoopbackServer::Shutdown() { impl_->Shutdown(); }

void LoopbackServer::SetHandler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

}  // namespace testing_support
