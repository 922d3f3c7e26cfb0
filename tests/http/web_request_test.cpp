// WebRequest against loopback HTTP and HTTPS servers of our own: the exact
// request each server saw, and what comes back to the caller.
#include <gtest/gtest.h>

#include <thread>

#include "http/WebRequest.h"
#include "platform/net/NetSettings.h"
#include "platform/net/NetTesting.h"
#include "tests/support/LoopbackServer.h"

using namespace http;
using namespace testing_support;
using namespace std::chrono_literals;
namespace net = platform::net;

namespace {

// The default agent line WebRequest adds when the caller's headers carry none; the echoed header
// block never contains it, so ExtraHeadersAndAgent removes it before comparing.
const std::string kAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
const std::string kContentType = "Content-Type: application/x-www-form-urlencoded";

// Copies the bytes one for one, embedded zero bytes included, so bodies holding a '\0' compare in
// full.
std::string AsString(const text::Bytes& b) { return std::string(b.begin(), b.end()); }

// Takes the vector by value and returns the filtered copy; rfind(prefix, 0) == 0 matches only
// lines that start with prefix, so "Host:" drops the Host line and nothing else.
std::vector<std::string> Without(std::vector<std::string> lines, const std::string& prefix) {
  std::erase_if(lines, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  return lines;
}

// Waits until the engine has dropped every transfer of closed requests.
void ExpectAllClosed() {
  // Open handles must already be zero when this runs. Active transfers get up to 10 s to wind down
  // after the calls have returned, polled every 5 ms.
  EXPECT_EQ(net::OpenHandleCount(), 0);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (net::ActiveTransferCount() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(net::ActiveTransferCount(), 0);
}

class WebRequestTest : public ::testing::Test {
 protected:
  // Undoes what single tests set on the shared network layer: time-outs, a smaller body limit and
  // cookies in the shared store, so the next test starts alike. 64 << 20 is 67,108,864 bytes, that
  // is 64 MiB. Every test then ends by checking nothing is left open.
  void TearDown() override {
    net::SetTimeouts({});
    net::SetBodyLimit(std::size_t{64} << 20);
    net::ClearCookieStoreForTesting();
    ExpectAllClosed();
  }

  // Handed to LoopbackServer to make it serve HTTPS; passing nullptr instead gives a plain HTTP
  // server.
  const CertAndKey* cert_ = &LoopbackCertificate();
};

TEST_F(WebRequestTest, UrlAloneSendsTheDefaultHeadersOverHttpAndHttps) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    // The same reply and checks run once over plain HTTP and once over TLS, and SCOPED_TRACE names
    // the pass in any failure.
    LoopbackServer server([](const Received&) { return Reply::Ok(R"({"ticker":{"last":"1.5"}})"); },
                          tls ? cert_ : nullptr);
    const std::string url = server.Url("/api/v1/ticker.do?symbol=eos_usd");
    EXPECT_EQ(AsString(WebRequest(url)), R"({"ticker":{"last":"1.5"}})");
    // Two calls on one URL. Only the first request's headers are checked in full; the second is
    // there to show the connection reuse below.
    EXPECT_EQ(AsString(WebRequest(url)), R"({"ticker":{"last":"1.5"}})");

    auto got = server.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].RequestLine(), "GET /api/v1/ticker.do?symbol=eos_usd HTTP/1.1");
    // Order matters, since HeaderLines keeps the order on the wire. Referer carries the request
    // URL itself.
    const std::vector<std::string> want = {
        "Host: 127.0.0.1:" + std::to_string(server.Port()),
        kAgentLine,
        "Accept: */*",
        "Referer: " + url,
        "Accept-Language: zh-cn",
        kContentType,
    };
    EXPECT_EQ(got[0].HeaderLines(), want);
    EXPECT_EQ(got[0].body, "");
    // One accepted connection for two requests means the second request reused the first one's
    // connection.
    EXPECT_EQ(server.Connections(), 1) << "the connection is kept alive between requests";
  }
}

TEST_F(WebRequestTest, MethodsAndBodies) {
  struct Row {
    const char* name;
    // 1 selects POST and 2 selects HEAD. The rows show that any other value, 7 or -1 alike, gives
    // GET and ignores postText.
    int method;
    std::string postText;
    std::string postBytes;
    std::string wantLine;
    std::string wantBody;
  };
  const Row rows[] = {
      {"method 7 is GET", 7, "ignored", "", "GET /p HTTP/1.1", ""},
      {"negative is GET", -1, "ignored", "", "GET /p HTTP/1.1", ""},
      {"POST from text", 1, "a=1&b=2", "", "POST /p HTTP/1.1", "a=1&b=2"},
      {"POST bytes win", 1, "text", std::string("by\0tes", 6), "POST /p HTTP/1.1",
       std::string("by\0tes", 6)},
      {"POST with nothing", 1, "", "", "POST /p HTTP/1.1", ""},
      {"HEAD with a body", 2, "q=1", "", "HEAD /p HTTP/1.1", "q=1"},
      {"HEAD alone", 2, "", "", "HEAD /p HTTP/1.1", ""},
  };
  LoopbackServer server([](const Received& r) {
    // A HEAD answer announces a body it does not send.
    if (r.RequestLine().rfind("HEAD", 0) == 0) {
      // Content-Length 5 with no body bytes: the call must still return at once with an empty
      // body, as a HEAD answer carries none.
      Reply h;
      h.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
      return h;
    }
    return Reply::Ok("hello");
  });
  for (const Row& row : rows) {
    text::Bytes postBytes(row.postBytes.begin(), row.postBytes.end());
    WebRequestOptions o;
    o.method = row.method;
    o.postText = row.postText;
    // The same buffer is passed for every method. The check further down shows POST and HEAD
    // overwrite it with the body actually sent, e.g. "POST from text" starts empty and ends as
    // "a=1&b=2".
    o.postBytes = &postBytes;
    const text::Bytes body = WebRequest(server.Url("/p"), o);
    EXPECT_EQ(AsString(body), row.method == 2 ? "" : "hello") << row.name;
    const Received got = server.Requests().back();
    EXPECT_EQ(got.RequestLine(), row.wantLine) << row.name;
    EXPECT_EQ(got.body, row.wantBody) << row.name;
    if (row.method == 1 || row.method == 2) {
      EXPECT_EQ(AsString(postBytes), row.wantBody) << row.name << ": postBytes holds what was sent";
    }
    // Checked for every POST and for any row that sent a body. "POST with nothing" must still
    // announce Content-Length: 0 and "HEAD with a body" Content-Length: 3, and no row may send an
    // Expect line.
    if (row.method == 1 || !row.wantBody.empty()) {
      const auto lines = got.HeaderLines();
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "Content-Length: " + std::to_string(row.wantBody.size())),
                lines.end())
          << row.name;
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind("Expect", 0) == 0; }),
                0)
          << row.name;
    }
  }
}

TEST_F(WebRequestTest, BodiesComeBackWholeAndInOrder) {
  // Sizes sit around 1024-byte boundaries, plus 3 MiB (3 << 20), so short, exact and multi-read
  // bodies are all covered; size 0 checks that an empty body comes back empty.
  for (std::size_t size : {std::size_t{0}, std::size_t{1023}, std::size_t{2048}, std::size_t{5000},
                           std::size_t{3} << 20}) {
    std::string body(size, '\0');
    // Bytes depend on their position, so any lost, repeated or reordered piece shows. At i = 1025:
    // 1025*7 + 1 = 7176, and 7176 & 0xff = 8. The i / 1024 term shifts each kilobyte, so two
    // blocks never match.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 1024) & 0xff);
    LoopbackServer server([&](const Received&) { return Reply::Ok(body); });
    EXPECT_EQ(AsString(WebRequest(server.Url("/b"))), body) << size;
  }
}

TEST_F(WebRequestTest, ExtraHeadersAndAgent) {
  struct Row {
    const char* name;
    std::string extra;
    std::vector<std::string> want;  // header lines after Host
  };
  const std::string url = "/h";
  // A default is dropped only when the caller's block names that header. "accept:" in lower case
  // still gets the default Accept line, while "user-agent:" in lower case replaces the default
  // agent. "%URL%" is replaced by the request URL before comparing.
  const Row rows[] = {
      {"own Accept kept, no default",
       "Accept: text/html",
       {kAgentLine, "Accept: text/html", "Referer: %URL%", "Accept-Language: zh-cn", kContentType}},
      {"lower-case accept gets a second line",
       "accept: text/html",
       {kAgentLine, "accept: text/html", "Accept: */*", "Referer: %URL%", "Accept-Language: zh-cn",
        kContentType}},
      {"own agent line is sent as written",
       "User-Agent: Probe/1.0\r\nX-Test: 1",
       {"User-Agent: Probe/1.0", "X-Test: 1", "Accept: */*", "Referer: %URL%",
        "Accept-Language: zh-cn", kContentType}},
      {"lower-case agent line",
       "user-agent: tiny",
       {"user-agent: tiny", "Accept: */*", "Referer: %URL%", "Accept-Language: zh-cn",
        kContentType}},
      {"own referer, language and type",
       "Referer: r\r\nAccept-Language: en\r\nContent-Type: text/plain\r\nX-Empty:",
       {kAgentLine, "Referer: r", "Accept-Language: en", "Content-Type: text/plain",
        "X-Empty:", "Accept: */*"}},
  };
  LoopbackServer server([](const Received&) { return Reply::Ok("ok"); });
  for (const Row& row : rows) {
    text::Text headers = row.extra;
    WebRequestOptions o;
    o.headers = &headers;
    EXPECT_EQ(AsString(WebRequest(server.Url(url), o)), "ok") << row.name;
    std::vector<std::string> want = row.want;
    for (auto& w : want)
      if (w == "Referer: %URL%") w = "Referer: " + server.Url(url);
    auto lines = server.Requests().back().HeaderLines();
    // Host is dropped because its port changes with each server. The rest must match in order:
    // caller lines first, defaults after them.
    EXPECT_EQ(Without(lines, "Host:"), want) << row.name;
    // On return `headers` holds the block that was sent, our lines included.
    auto sent = want;
    std::erase_if(sent, [](const std::string& l) { return l == kAgentLine; });
    std::string block;
    // Joins lines with CRLF and no trailing CRLF. For the first row the expected block is "Accept:
    // text/html\r\nReferer: <url>\r\nAccept-Language: zh-cn\r\n" followed by the content type
    // line.
    for (const auto& l : sent) block += (block.empty() ? "" : "\r\n") + l;
    EXPECT_EQ(headers, block) << row.name;
  }
}

TEST_F(WebRequestTest, CookiesSetByTheResponse) {
  LoopbackServer server([](const Received&) {
    // Two cookies, one with attributes and one under a lower-case header name, so both spellings
    // are checked.
    return Reply::Ok("c",
                     "Set-Cookie: a=1; Path=/; HttpOnly\r\n"
                     "set-cookie: b=2\r\n");
  });
  // Without a cookie variable: collected, nothing merged.
  text::Text newCookies, responseHeaders;
  WebRequestOptions o;
  o.newCookies = &newCookies;
  o.responseHeaders = &responseHeaders;
  EXPECT_EQ(AsString(WebRequest(server.Url("/c"), o)), "c");
  // Only the name=value pairs are kept, without attributes, joined with "; ".
  EXPECT_EQ(newCookies, "a=1; b=2");
  // The status line and each header come back ending in CRLF, without the blank line, and the
  // lower-case set-cookie header reads back as Set-Cookie.
  EXPECT_EQ(responseHeaders,
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nSet-Cookie: a=1; Path=/; HttpOnly\r\n"
            "Set-Cookie: b=2\r\n");

  struct Row {
    const char* name;
    std::string jar;
    std::string wantLine;  // the Cookie line sent, or "" for none
    std::string wantJar;
  };
  // With merging on, the new cookies come first and the caller's follow unless the response set
  // the same name: "x=9; a=0" plus a=1, b=2 gives "a=1; b=2; x=9". An empty variable sends no
  // Cookie line. A "Cookie:" prefix goes out as written but merges back as "Cookie:z=3", without
  // the space.
  const Row rows[] = {
      {"present but empty", "", "", "a=1; b=2"},
      {"plain cookie text", "x=9; a=0", "Cookie: x=9; a=0", "a=1; b=2; x=9"},
      {"text with its own Cookie: prefix", "Cookie: z=3", "Cookie: z=3", "a=1; b=2; Cookie:z=3"},
  };
  for (const Row& row : rows) {
    text::Text jar = row.jar, fresh;
    WebRequestOptions c;
    c.cookies = &jar;
    c.newCookies = &fresh;
    WebRequest(server.Url("/c"), c);
    auto lines = server.Requests().back().HeaderLines();
    std::vector<std::string> cookieLines;
    for (const auto& l : lines)
      if (l.rfind("Cookie", 0) == 0) cookieLines.push_back(l);
    EXPECT_EQ(cookieLines, row.wantLine.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{row.wantLine})
        << row.name;
    EXPECT_EQ(jar, row.wantJar) << row.name;
    // When a cookie variable is merged, newCookies receives the merged text too, not just the
    // fresh pairs.
    EXPECT_EQ(fresh, row.wantJar) << row.name;
  }

  // Merging off: the variable is left alone, the new cookies still come back.
  text::Text jar = "x=1", fresh;
  WebRequestOptions m;
  m.cookies = &jar;
  m.newCookies = &fresh;
  m.mergeCookies = false;
  WebRequest(server.Url("/c"), m);
  EXPECT_EQ(jar, "x=1");
  EXPECT_EQ(fresh, "a=1; b=2");
}

TEST_F(WebRequestTest, SharedCookieStoreServesRequestsWithoutACookieVariable) {
  LoopbackServer server([](const Received& r) {
    if (r.RequestLine().find("/set") != std::string::npos)
      return Reply::Ok("", "Set-Cookie: s=1; Path=/\r\n");
    if (r.RequestLine().find("/own") != std::string::npos)
      return Reply::Ok("", "Set-Cookie: own=1; Path=/\r\n");
    return Reply::Ok("");
  });
  // /set fills the shared store with s=1, which /next then sends. /own has a cookie variable, so
  // it neither sends s=1 nor adds own=1 to the store, as /after shows.
  WebRequest(server.Url("/set"));
  WebRequest(server.Url("/next"));
  text::Text jar;
  WebRequestOptions o;
  o.cookies = &jar;
  WebRequest(server.Url("/own"), o);
  WebRequest(server.Url("/after"));
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 4u);
  auto after = got[3].HeaderLines();
  // Keeps only the Cookie lines of the fourth request, so exactly one is expected.
  std::erase_if(after, [](const std::string& l) { return l.rfind("Cookie", 0) != 0; });
  EXPECT_EQ(after, std::vector<std::string>{"Cookie: s=1"})
      << "what a request with a cookie variable was set stays out of the store";
  const auto hasStoreCookie = [](const Received& r) {
    auto l = r.HeaderLines();
    return std::find(l.begin(), l.end(), "Cookie: s=1") != l.end();
  };
  EXPECT_TRUE(hasStoreCookie(got[1]));
  EXPECT_FALSE(hasStoreCookie(got[2])) << "a cookie variable keeps the store out";
}

TEST_F(WebRequestTest, HeaderBlockOver5000BytesLeavesSpaces) {
  LoopbackServer server([](const Received&) {
    // An X-Pad of 5200 bytes pushes the header block past 5000 bytes whatever the other lines
    // hold.
    return Reply::Ok("body", "Set-Cookie: big=1\r\nX-Pad: " + std::string(5200, 'p') + "\r\n");
  });
  text::Text newCookies = "stale", responseHeaders;
  WebRequestOptions o;
  o.newCookies = &newCookies;
  o.responseHeaders = &responseHeaders;
  EXPECT_EQ(AsString(WebRequest(server.Url("/"), o)), "body");
  // Past that size the caller's response text is filled with 5000 spaces. newCookies is emptied,
  // its "stale" content included, though the response set big=1. The body still comes back.
  EXPECT_EQ(responseHeaders, std::string(5000, ' '));
  EXPECT_EQ(newCookies, "");
}

TEST_F(WebRequestTest, RedirectsFollowedUnlessTurnedOff) {
  LoopbackServer server([](const Received& r) {
    if (r.RequestLine().find("/old") != std::string::npos) {
      Reply m;
      m.bytes = "HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 5\r\n\r\nmoved";
      return m;
    }
    return Reply::Ok("arrived");
  });
  text::Text responseHeaders;
  WebRequestOptions o;
  o.responseHeaders = &responseHeaders;
  // After following the 302, the returned body and headers are those of the final 200, and the
  // server saw /old and then /new.
  EXPECT_EQ(AsString(WebRequest(server.Url("/old"), o)), "arrived");
  EXPECT_EQ(responseHeaders.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(server.Requests().back().RequestLine(), "GET /new HTTP/1.1");

  // The same options object is reused, so this call overwrites responseHeaders.
  o.noRedirect = true;
  EXPECT_EQ(AsString(WebRequest(server.Url("/old"), o)), "moved");
  EXPECT_EQ(responseHeaders.substr(0, 18), "HTTP/1.1 302 Found");
  // Three requests in all: two from the followed redirect and one here, so this 302 was not
  // followed.
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(WebRequestTest, SecureRequestIsNotRedirectedToPlainHttp) {
  LoopbackServer plain([](const Received&) { return Reply::Ok("plain"); });
  LoopbackServer secure(
      [&](const Received&) {
        Reply m;
        m.bytes =
            "HTTP/1.1 302 Found\r\nLocation: " + plain.Url("/") + "\r\nContent-Length: 0\r\n\r\n";
        return m;
      },
      cert_);
  // The redirect points at a plain HTTP server on loopback. The call returns empty, and that
  // server never sees a request.
  EXPECT_TRUE(WebRequest(secure.Url("/")).empty());
  EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(WebRequestTest, ProxyForPlainAndSecureUrls) {
  LoopbackServer origin([](const Received&) { return Reply::Ok("through the tunnel"); }, cert_);
  LoopbackServer proxy(TunnellingProxy(origin.Port(), "from the proxy"));
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  WebRequestOptions o;
  // The proxy is given as host:port text and is used for both kinds of URL below.
  o.proxy = proxyAddress;

  // A plain URL goes through the proxy as an absolute request.
  const std::string plainUrl = "http://127.0.0.1:9/ticker?x=1";
  // The host in plainUrl is never contacted: the proxy answers itself, and its request line
  // carries the full URL rather than just the path.
  EXPECT_EQ(AsString(WebRequest(plainUrl, o)), "from the proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].RequestLine(), "GET " + plainUrl + " HTTP/1.1");

  // A secure URL is tunnelled to the origin.
  EXPECT_EQ(AsString(WebRequest(origin.Url("/t"), o)), "through the tunnel");
  ASSERT_EQ(proxy.Requests().size(), 2u);
  // For HTTPS the proxy sees only a CONNECT naming host and port. The GET with its path travels
  // inside the tunnel to the origin.
  EXPECT_EQ(proxy.Requests()[1].RequestLine(),
            "CONNECT 127.0.0.1:" + std::to_string(origin.Port()) + " HTTP/1.1");
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0].RequestLine(), "GET /t HTTP/1.1");
}

TEST_F(WebRequestTest, BadCertificatesAreRefused) {
  TestCa stranger("Unknown CA");
  // Issued for the loopback names, but by a CA the client does not know.
  const CertAndKey untrusted = stranger.Issue({"localhost"}, {"127.0.0.1"});
  // Issued for a name that does not match the loopback address the client connects to.
  const CertAndKey wrongName = TrustedTestCa().Issue({"elsewhere.invalid"}, {});
  for (const CertAndKey* cert : {&untrusted, &wrongName}) {
    LoopbackServer server([](const Received&) { return Reply::Ok("secret"); }, cert);
    EXPECT_TRUE(WebRequest(server.Url("/")).empty());
    // No request is recorded, because the handshake fails before any HTTP is sent.
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST_F(WebRequestTest, BadInputGivesAnEmptyResultAndTouchesNothing) {
  LoopbackServer server([](const Received&) { return Reply::Ok("reached"); });
  const std::string rows[] = {
      // A host text that libcurl would read as user name and host.
      "http://user@127.0.0.1:" + std::to_string(server.Port()) + "/x",
      "http://bad host/x",
      "http://127.0.0.1:99999/x",
      "http://127.0.0.1:1/x\x01y",
      "http://[::1/x",
      "",
      "https:///nothing",
      "http://127.0.0.1:1/x",  // nothing listens there
  };
  for (const std::string& url : rows) {
    // Every output starts with text in it, so the loop can check that a failed call leaves the
    // cookie variable unchanged.
    text::Text headers = "X: 1", responseHeaders = "kept", cookies = "c=1";
    WebRequestOptions o;
    o.headers = &headers;
    o.responseHeaders = &responseHeaders;
    o.cookies = &cookies;
    EXPECT_TRUE(WebRequest(url, o).empty()) << url;
    EXPECT_EQ(cookies, "c=1") << url;
  }
  // The user@ row names the live server's port, so this shows that row was refused before any
  // request reached the server.
  EXPECT_TRUE(server.Requests().empty());
}

// A name that does not resolve is left to the whole-program tests, whose
// private network keeps the lookup from leaving the machine.
TEST_F(WebRequestTest, TheOutcomeSaysHowTheRequestWent) {
  // Short time-outs keep the /stall row from holding the test for long.
  net::SetTimeouts({400ms, 300ms, 300ms});
  LoopbackServer plain([](const Received& r) {
    Reply m;
    const std::string line = r.RequestLine();
    if (line.find("/moved") != std::string::npos) {
      m.bytes = "HTTP/1.1 301 Moved\r\nLocation: /gone\r\nContent-Length: 0\r\n\r\n";
    } else if (line.find("/gone") != std::string::npos) {
      m.bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
    } else if (line.find("/big404") != std::string::npos) {
      m.bytes = "HTTP/1.1 404 Not Found\r\nX-Pad: " + std::string(6000, 'p') +
                "\r\nContent-Length: 0\r\n\r\n";
    } else if (line.find("/410") != std::string::npos) {
      m.bytes = "HTTP/1.1 410 Gone\r\nContent-Length: 0\r\n\r\n";
    } else if (line.find("/503") != std::string::npos) {
      m.bytes = "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy";
    } else if (line.find("/stall") != std::string::npos) {
      m.mode = Reply::Mode::kStall;
    } else if (line.find("/reset") != std::string::npos) {
      m.mode = Reply::Mode::kReset;
    } else {
      return Reply::Ok("fine");
    }
    return m;
  });
  TestCa stranger("Unknown CA");
  const CertAndKey untrusted = stranger.Issue({"localhost"}, {"127.0.0.1"});
  LoopbackServer strangerServer([](const Received&) { return Reply::Ok("secret"); }, &untrusted);
  struct Row {
    std::string url;
    Failure failure;
    int status;
  };
  // Failure reports only failures of the transfer: 404, 410 and 503 answers come back as kNone
  // with their status, and status is 0 whenever no response arrived. /moved follows its redirect,
  // so it reports the status of the final 404.
  const Row rows[] = {
      {plain.Url("/ok"), Failure::kNone, 200},
      {plain.Url("/moved"), Failure::kNone, 404},  // the final response's
      {plain.Url("/410"), Failure::kNone, 410},
      {plain.Url("/big404"), Failure::kNone, 404},  // a header block past the caller's text
      {plain.Url("/503"), Failure::kNone, 503},
      {plain.Url("/stall"), Failure::kTimeout, 0},
      {plain.Url("/reset"), Failure::kOther, 0},
      {"http://127.0.0.1:1/nothing-listens", Failure::kRefused, 0},
      {strangerServer.Url("/"), Failure::kCertificate, 0},
      {"http://bad host/x", Failure::kNoRequest, 0},
  };
  for (const Row& row : rows) {
    // Starts with values no row expects, so a row passes only if the call writes both fields.
    WebOutcome outcome{Failure::kOther, -1};
    WebRequestOptions o;
    o.outcome = &outcome;
    WebRequest(row.url, o);
    EXPECT_EQ(outcome.failure, row.failure) << row.url;
    EXPECT_EQ(outcome.status, row.status) << row.url;
  }
}

TEST_F(WebRequestTest, MisbehavingServersEndTheCallAndLeaveNothingOpen) {
  net::SetTimeouts({400ms, 300ms, 300ms});
  // 256 KiB, so the endless-body row must end with exactly 262,144 bytes.
  net::SetBodyLimit(256 * 1024);
  struct Row {
    const char* name;
    Reply reply;
    std::string want;
  };
  Reply stall;
  stall.mode = Reply::Mode::kStall;
  // The copies keep the stall mode and add bytes sent before the stall: a 200 with 4 of its 10
  // promised bytes, and a 302 whose body also stalls.
  Reply stallMidBody = stall;
  stallMidBody.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf";
  Reply stallInRedirect = stall;
  stallInRedirect.bytes = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 10\r\n\r\nhalf";
  // Silence is timed from the last header line or body byte: a header line
  // of 19 bytes at 2 ms a byte leaves the 300 ms time-out a wide margin on a
  // loaded machine, while the whole answer takes longer than the time-out.
  const std::string slowly = "slowly" + std::string(150, '.');
  // The answer is 17 + 21 + 2 header bytes plus 156 body bytes, 196 in all. At 2 ms a byte that is
  // about 392 ms, more than the 300 ms time-out, so only a time-out measured from the last byte
  // lets it finish.
  Reply trickle;
  trickle.mode = Reply::Mode::kTrickle;
  trickle.interval = 2ms;
  trickle.bytes =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(slowly.size()) + "\r\n\r\n" + slowly;
  Reply reset;
  reset.mode = Reply::Mode::kReset;
  Reply endless;
  endless.mode = Reply::Mode::kEndless;
  // There is no Content-Length, and with kEndless the body has no end, so only the body limit
  // stops the call.
  endless.bytes = "HTTP/1.1 200 OK\r\n\r\n";
  const Row rows[] = {
      {"stalls before answering", stall, ""},
      {"stalls in the body", stallMidBody, "half"},
      {"stalls in the body of a redirect", stallInRedirect, ""},
      {"trickles but keeps talking", trickle, slowly},
      {"resets", reset, ""},
      {"endless body stops at the limit", endless, std::string(256 * 1024, 'x')},
  };
  for (bool tls : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (tls ? " (https)" : " (http)"));
      LoopbackServer server([&](const Received&) { return row.reply; }, tls ? cert_ : nullptr);
      const auto t0 = std::chrono::steady_clock::now();
      const std::string got = AsString(WebRequest(server.Url("/")));
      // Five seconds bounds each row well above the time-outs, so a hang fails the test instead of
      // blocking the run.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
      // Long expected bodies are compared with EXPECT_TRUE, so a failure does not print 256 KiB of
      // text.
      if (row.want.size() > 64) {
        EXPECT_EQ(got.size(), row.want.size());
        EXPECT_TRUE(got == row.want);
      } else {
        EXPECT_EQ(got, row.want);
      }
      // Checked after every row, so a leftover transfer is tied to the row that left it.
      ExpectAllClosed();
    }
  }
  // Still healthy afterwards.
  net::SetTimeouts({});
  // After all the misbehaving servers, and with the time-outs cleared, an HTTPS request must still
  // succeed.
  LoopbackServer fine([](const Received&) { return Reply::Ok("fine"); }, cert_);
  EXPECT_EQ(AsString(WebRequest(fine.Url("/"))), "fine");
}

}  // namespace
