// The Internet handle layer on its own: handle rules, chunked reads, the raw
// header query, proxy lists, redirects between schemes and time-outs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/net/Internet.h"
#include "platform/net/NetSettings.h"
#include "platform/net/NetTesting.h"
#include "tests/support/LoopbackServer.h"

using namespace platform::net;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Opens session, connection and request for `url`'s port on 127.0.0.1.
struct Call {
  // The destructor closes request, connection, then session, even when an open was refused and
  // left 0; closing 0 is accepted, as the handle test shows.
  InternetHandle session = 0, connection = 0, request = 0;
  Call(int port, const std::string& path, std::uint32_t flags, int access = kAccessDirect,
       const std::string& proxies = "", const std::string& bypass = "") {
    session = InternetOpen("agent/1", access, proxies, bypass);
    connection = InternetConnect(session, "127.0.0.1", port);
    request = HttpOpenRequest(connection, "GET", path, "HTTP/1.1", flags);
  }
  ~Call() {
    InternetCloseHandle(request);
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
  }
  // n starts at 1 only to enter the loop; each pass appends the n bytes just read, and the first
  // read that yields none ends it. For example, 3000 bytes read with chunk 1000 take three full
  // reads and a fourth of 0.
  std::string ReadAll(std::size_t chunk = 1024) {
    std::string body(chunk, '\0'), out;
    for (std::size_t n = 1; n != 0;) {
      InternetReadFile(request, body.data(), chunk, &n);
      out.append(body.data(), n);
    }
    return out;
  }
};

// A TCP socket bound to a free loopback port, which `addr` receives; -1 when
// none could be made.
int LoopbackSocket(sockaddr_in& addr) {
  // Binding with port 0 lets the kernel choose a free port; getsockname then writes the chosen
  // port back into addr.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The || order matters: with fd < 0, bind and getsockname are never called on -1.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

class InternetTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Resetting the time-outs keeps a test that shortened them from affecting the next one. The
    // count check runs after the body's Call objects are destroyed, so any handle a test left open
    // fails here.
    SetTimeouts({});
    EXPECT_EQ(OpenHandleCount(), 0);
  }
  // Servers made with this certificate speak HTTPS; the rows that need a secure origin pass it.
  const CertAndKey* cert_ = &LoopbackCertificate();
};

TEST_F(InternetTest, HandlesOfTheWrongKindOrClosedAreRefused) {
  EXPECT_EQ(InternetOpen("a", 2, "", ""), 0u) << "unknown access type";
  EXPECT_EQ(LastFailure(), "unknown access type");
  InternetHandle s = InternetOpen("a", kAccessDirect, "", "");
  ASSERT_NE(s, 0u);
  EXPECT_EQ(HttpOpenRequest(s, "GET", "/", "HTTP/1.1", 0), 0u) << "a session is no connection";
  // These are refused: an empty host, port 70000 (above 65535), and a host containing a space.
  EXPECT_EQ(InternetConnect(s, "", 80), 0u);
  EXPECT_EQ(InternetConnect(s, "h", 70000), 0u);
  EXPECT_EQ(InternetConnect(s, "bad host", 80), 0u);
  // Port 0 is taken, unlike 70000, so a connection handle exists for the checks that follow.
  InternetHandle c = InternetConnect(s, "127.0.0.1", 0);
  ASSERT_NE(c, 0u);
  // The URLs taken are remembered for the thread, never those refused.
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(InternetConnect(s, "bad host", 80), 0u);
    const InternetHandle same = InternetConnect(s, "127.0.0.1", 0);
    EXPECT_NE(same, 0u);
    InternetCloseHandle(same);
  }
  // A method containing a space and a version other than HTTP/1.1 are both refused.
  EXPECT_EQ(HttpOpenRequest(c, "GE T", "/", "HTTP/1.1", 0), 0u);
  EXPECT_EQ(HttpOpenRequest(c, "GET", "/", "HTTP/2", 0), 0u);
  std::size_t n = 99;
  char buf[4];
  // A connection handle is no request, so the read fails; n started at 99 so that its clearing is
  // visible.
  EXPECT_FALSE(InternetReadFile(c, buf, sizeof buf, &n));
  EXPECT_EQ(n, 0u) << "the count is cleared before anything else";
  InternetCloseHandle(c);
  InternetCloseHandle(c);  // twice: ignored
  InternetCloseHandle(0);
  // A closed handle is refused as a parent.
  EXPECT_EQ(InternetConnect(c, "127.0.0.1", 80), 0u);
  InternetCloseHandle(s);
}

// What a request line cannot carry goes as %XX; the rest of the path,
// escapes included, goes as given.
TEST_F(InternetTest, PathsWithSpacesAreSentEscaped) {
  // Each row sends one request, so Requests().back() is that row's request.
  LoopbackServer server([](const Received&) { return Reply::Ok("ok"); });
  struct Row {
    const char* path;
    const char* line;
  } rows[] = {
      {"/q?symbol= EOS_usd ", "GET /q?symbol=%20EOS_usd%20 HTTP/1.1"},
      {"/a\tb\x7F", "GET /a%09b%7F HTTP/1.1"},
      {"/already%20escaped&x=1", "GET /already%20escaped&x=1 HTTP/1.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Call call(server.Port(), row.path, 0);
    ASSERT_NE(call.request, 0u);
    ASSERT_TRUE(HttpSendRequest(call.request, "", nullptr, 0));
    EXPECT_EQ(call.ReadAll(), "ok");
    // For example, "/a\tb\x7F" goes as "/a%09b%7F", while an existing %20 stays as it is and is
    // never turned into %2520.
    EXPECT_EQ(server.Requests().back().RequestLine(), row.line);
  }
}

TEST_F(InternetTest, ReadsInChunksAndQueriesTheHeaderBlock) {
  const std::string body(3000, 'b');
  LoopbackServer server([&](const Received&) { return Reply::Ok(body, "X-One: 1\r\n"); });
  Call call(server.Port(), "/r", kFlagReload);
  ASSERT_NE(call.request, 0u);
  std::uint32_t length = 10;
  // The query fails before the send, even with a nonzero length and no buffer.
  EXPECT_FALSE(HttpQueryRawHeaders(call.request, nullptr, &length)) << "not sent yet";
  // The extra headers have no final CRLF, yet both arrive as their own lines after Host,
  // User-Agent and Accept.
  ASSERT_TRUE(HttpSendRequest(call.request, "A: 1\r\nB: 2", nullptr, 0));
  EXPECT_EQ(call.ReadAll(1000), body);
  std::size_t n = 5;
  char c;
  // A read past the end succeeds and gives 0 bytes.
  EXPECT_TRUE(InternetReadFile(call.request, &c, 1, &n));
  EXPECT_EQ(n, 0u) << "reads after the end stay empty";

  // The block is 17 + 22 + 10 = 49 characters, with no closing empty line. A 10-byte buffer
  // therefore fails and reports 50 (the 49 plus the zero). A 50-byte buffer succeeds and reports
  // 49.
  const std::string want = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nX-One: 1\r\n";
  char small[10];
  length = sizeof small;
  EXPECT_FALSE(HttpQueryRawHeaders(call.request, small, &length));
  EXPECT_EQ(length, want.size() + 1) << "the size needed, with the closing zero";
  // Filling with '#' proves a zero is written after the block; without it, c_str() would take in
  // all 50 characters and the comparison would fail.
  std::string buf(want.size() + 1, '#');
  length = static_cast<std::uint32_t>(buf.size());
  ASSERT_TRUE(HttpQueryRawHeaders(call.request, buf.data(), &length));
  EXPECT_EQ(length, want.size());
  EXPECT_EQ(std::string(buf.c_str()), want);
  EXPECT_EQ(server.Requests()[0].HeaderLines(),
            (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.Port()),
                                      "User-Agent: agent/1", "Accept: */*", "A: 1", "B: 2"}));
}

TEST_F(InternetTest, ProxyListPerScheme) {
  LoopbackServer origin([](const Received&) { return Reply::Ok("origin"); }, cert_);
  LoopbackServer plainOrigin([](const Received&) { return Reply::Ok("plain origin"); });
  struct Row {
    const char* name;
    std::string list, bypass;  // "P" stands for the proxy's address
    bool secure;
    std::string want;
    // proxySaw counts requests that reached the proxy. A tunnelled HTTPS row still reads "origin",
    // so this count alone tells whether the proxy was used.
    std::size_t proxySaw;
  };
  const Row rows[] = {
      {"http= proxies plain HTTP", "http=P", "", false, "proxy", 1},
      {"http= leaves HTTPS direct", "http=P", "", true, "origin", 0},
      {"bare entry proxies HTTPS", "P", "", true, "origin", 1},
      {"https= entry among others", "ftp=127.0.0.1:9;https=P", "", true, "origin", 1},
      {"bypass by pattern", "P", "localhost 127.0.0.*", false, "plain origin", 0},
  };
  for (const Row& row : rows) {
    // A proxy of its own per row: a tunnel kept alive would serve the next row.
    LoopbackServer proxy(TunnellingProxy(origin.Port(), "proxy"));
    const std::string p = "127.0.0.1:" + std::to_string(proxy.Port());
    const auto expand = [&](std::string s) {
      // The replacement text holds no 'P', so the loop ends once every P is expanded.
      for (std::size_t at; (at = s.find('P')) != std::string::npos;) s.replace(at, 1, p);
      return s;
    };
    Call call(row.secure ? origin.Port() : plainOrigin.Port(), "/", row.secure ? kFlagSecure : 0u,
              kAccessProxy, expand(row.list), row.bypass);
    ASSERT_TRUE(HttpSendRequest(call.request, "", nullptr, 0)) << row.name;
    EXPECT_EQ(call.ReadAll(), row.want) << row.name;
    EXPECT_EQ(proxy.Requests().size(), row.proxySaw) << row.name;
  }
}

TEST_F(InternetTest, RedirectToHttpsOnlyWithItsFlag) {
  LoopbackServer secure([](const Received&) { return Reply::Ok("secure"); }, cert_);
  LoopbackServer plain([&](const Received&) {
    Reply m;
    m.bytes =
        "HTTP/1.1 301 Moved\r\nLocation: " + secure.Url("/") + "\r\nContent-Length: 5\r\n\r\nmoved";
    return m;
  });
  for (bool allow : {true, false}) {
    // Without the flag, the read gives neither the secure body nor the 301's own "moved".
    Call call(plain.Port(), "/", allow ? kFlagIgnoreRedirectToHttps : 0u);
    HttpSendRequest(call.request, "", nullptr, 0);
    EXPECT_EQ(call.ReadAll(), allow ? "secure" : "") << allow;
  }
}

// The reason of a failed transfer stays readable for the caller.
TEST_F(InternetTest, FailedTransfersKeepTheirReason) {
  sockaddr_in addr{};
  // Connecting to a port that is bound but not listening is refused; "onnect" matches both
  // "Connect" and "connect".
  int closed = LoopbackSocket(addr);  // bound, never listening
  ASSERT_GE(closed, 0);

  // Only the third (receive) time-out is short, so the silent server is what ends the call, while
  // the refused row fails at once.
  SetTimeouts({5000ms, 5000ms, 300ms});
  LoopbackServer silent([](const Received&) { return Reply{"", Reply::Mode::kStall}; });
  struct Row {
    const char* name;
    int port;
    const char* reason;
  } rows[] = {
      {"refused", ntohs(addr.sin_port), "onnect"},
      {"silent", silent.Port(), "silent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Call call(row.port, "/", 0);
    EXPECT_FALSE(HttpSendRequest(call.request, "", nullptr, 0));
    EXPECT_NE(LastFailure().find(row.reason), std::string::npos) << LastFailure();
  }
  close(closed);
}

TEST_F(InternetTest, SendTimeOutEndsAnUploadTheServerNeverReads) {
  // Only the send time-out is short here.
  SetTimeouts({5000ms, 300ms, 60000ms});
  LoopbackServer server([](const Received&) { return Reply::Ok(""); });
  server.StopReading();
  InternetHandle s = InternetOpen("a", kAccessDirect, "", "");
  InternetHandle c = InternetConnect(s, "127.0.0.1", server.Port());
  InternetHandle r = HttpOpenRequest(c, "POST", "/", "HTTP/1.1", 0);
  // 64 << 20 is 67,108,864 bytes, too much for the socket buffers to take, so the send blocks once
  // the server stops reading.
  const std::string big(std::size_t{64} << 20, 'u');
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpSendRequest(r, "", big.data(), big.size()));
  // 10 s is far above the 300 ms time-out yet well below a send that never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  InternetCloseHandle(r);
  InternetCloseHandle(c);
  InternetCloseHandle(s);
}

TEST_F(InternetTest, ConnectTimeOutEndsAConnectionNobodyAccepts) {
  // A listener whose accept queue is full drops further SYNs: the connect hangs.
  sockaddr_in addr{};
  int listener = LoopbackSocket(addr);
  ASSERT_GE(listener, 0);
  // A backlog of 0 leaves the accept queue room for the first filler only.
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Nonblocking connects return at once whatever their state, so their results go unchecked and
    // each socket is kept for closing.
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  // The first filler's connection takes the only place in the queue; once it
  // is established, every later SYN is dropped.
  pollfd established{fillers[0], POLLOUT, 0};
  // The first filler becomes writable once its connection is established; only then is the queue
  // surely full.
  ASSERT_EQ(poll(&established, 1, 10000), 1);

  SetTimeouts({300ms, 60000ms, 60000ms});
  Call call(ntohs(addr.sin_port), "/", 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpSendRequest(call.request, "", nullptr, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // Told by its kind, not by libcurl's words: 7.88 (Debian 12) says "timeout",
  // 8.14 (Debian 13) "Connection timed out after 300 milliseconds".
  EXPECT_EQ(LastFailureKind(), FailureKind::kTimeout) << LastFailure();
  EXPECT_NE(LastFailure(), "");
  // After a failed send, reading gives nothing.
  EXPECT_EQ(call.ReadAll(), "");
  for (int f : fillers) close(f);
  close(listener);
}

}  // namespace
