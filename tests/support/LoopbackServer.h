#pragma once
// A small HTTP/HTTPS server on loopback for tests: each request it receives
// is recorded byte for byte and answered by a script. It can also act as a
// forward proxy that tunnels CONNECT requests.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestCa.h"

namespace testing_support {

struct Received {
  using Time = std::chrono::steady_clock::time_point;
  std::string head;  // request line and header lines, CR LF between, no blank line
  std::string body;
  Time arrived{};   // when the whole request had been read
  Time answered{};  // when a kNormal reply began to be written, once it was;
                    // unset otherwise
  std::vector<std::string> Lines() const;
  std::string RequestLine() const;
  // Header lines only, in order, as sent.
  std::vector<std::string> HeaderLines() const;
};

struct Reply {
  enum class Mode {
    kNormal,   // write `bytes` in one go
    kStall,    // read the request, then say nothing until the server stops
    kTrickle,  // write `bytes` one byte per `interval`
    kReset,    // write `bytes` (if any), then end the connection with a TCP reset
    kEndless,  // write `bytes`, then body bytes until the peer goes away
    kTunnel,   // CONNECT: relay to 127.0.0.1:`tunnelPort`
  };
  std::string bytes;
  Mode mode = Mode::kNormal;
  std::chrono::milliseconds interval{0};
  bool close = false;  // close the connection after this reply
  int tunnelPort = 0;

  // A complete response with Content-Length.
  static Reply Ok(const std::string& body, const std::string& extraHeaders = "");
};

// A proxy's handler: CONNECT requests are tunnelled to 127.0.0.1:`port`, any
// other request is answered with `plainBody`.
std::function<Reply(const Received&)> TunnellingProxy(int port, const std::string& plainBody);

// Where a server listens: an IPv4 address and a port, 0 for any free one.
struct Endpoint {
  std::string address = "127.0.0.1";
  int port = 0;
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const Received&)>;
  // Plain HTTP without a certificate, HTTPS with one. Without resumption
  // every TLS connection takes a full handshake. Throws when it cannot
  // listen at `at`.
  explicit LoopbackServer(Handler handler, const CertAndKey* tls = nullptr,
                          bool tlsResumption = true, const Endpoint& at = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const;
  std::string Url(const std::string& path) const;  // scheme://address:port + path
  std::vector<Received> Requests() const;
  std::size_t RequestCount() const;
  Received Request(std::size_t index) const;  // throws std::out_of_range
  int Connections() const;
  void SetHandler(Handler handler);
  // From now on, connections are accepted but never read from.
  void StopReading();
  // Stops listening, ends every connection and waits for their threads; the
  // record of requests stays readable. The destructor does the same.
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
