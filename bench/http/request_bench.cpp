// CPU time of one WebRequest for a ticker-sized answer over loopback HTTPS:
// on a kept-alive connection, and on a new connection each time (TLS session
// resumed, and a full handshake with chain verification). The server
// runs in a child process so that only the client's CPU time is counted.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "http/WebRequest.h"
#include "platform/net/NetTesting.h"
#include "tests/support/LoopbackServer.h"

using namespace testing_support;

namespace {

// The body every server sends back. Fetch checks only its length.
const std::string kTicker =
    R"({"date":"1513928412","ticker":{"buy":"8.2150","contract_id":201712290040,)"
    R"("high":"9.1190","last":"8.2150","low":"7.1500","sell":"8.2170",)"
    R"("unit_amount":10.0,"vol":"4523688"}})";

// Set by main from the child's pipe before any benchmark is registered.
std::string gKeepAliveUrl, gNewConnectionUrl, gFullHandshakeUrl;

// One WebRequest per iteration. The first answer of the wrong length marks the benchmark as failed
// and ends its loop.
void Fetch(benchmark::State& state, const std::string& url) {
  for (auto _ : state) {
    text::Bytes body = http::WebRequest(url);
    if (body.size() != kTicker.size()) {
      state.SkipWithError("wrong answer");
      break;
    }
    benchmark::DoNotOptimize(body);
  }
}

void BM_HttpsKeepAlive(benchmark::State& state) { Fetch(state, gKeepAliveUrl); }
void BM_HttpsNewConnection(benchmark::State& state) { Fetch(state, gNewConnectionUrl); }
void BM_HttpsFullHandshake(benchmark::State& state) { Fetch(state, gFullHandshakeUrl); }

}  // namespace

int main(int argc, char** argv) {
  TestCa ca("Benchmark CA");
  const CertAndKey cert = ca.Issue({"localhost"}, {"127.0.0.1"});

  // The ports pipe carries the three URLs from the child to the parent. The child blocks reading
  // hold until the parent closes its write end, which is how the parent ends the servers.
  int ports[2], hold[2];
  if (pipe(ports) != 0 || pipe(hold) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(ports[0]);
    close(hold[1]);
    {
      // keep answers without closing, so one connection is reused. once and full both close after
      // every reply, and full differs only in the false third argument.
      LoopbackServer keep([](const Received&) { return Reply::Ok(kTicker); }, &cert);
      const auto closing = [](const Received&) {
        Reply r = Reply::Ok(kTicker, "Connection: close\r\n");
        r.close = true;
        return r;
      };
      LoopbackServer once(closing, &cert);
      LoopbackServer full(closing, &cert, false);
      const std::string path = "/api/v1/ticker.do?symbol=eos_usd";
      const std::string urls =
          keep.Url(path) + "\n" + once.Url(path) + "\n" + full.Url(path) + "\n";
      // Closing the write end after the URLs lets the parent's read loop reach end of file.
      if (write(ports[1], urls.data(), urls.size()) < 0) _exit(1);
      close(ports[1]);
      char c;
      // The servers live in this block, so they are destroyed once read returns 0 and before
      // _exit.
      while (read(hold[0], &c, 1) > 0) {
      }
    }
    _exit(0);
  }
  // The parent must close its own copy of ports[1], or its read loop would never see end of file.
  close(ports[1]);
  close(hold[0]);
  std::string urls;
  char buf[256];
  for (ssize_t n; (n = read(ports[0], buf, sizeof buf)) > 0;) urls.append(buf, n);
  close(ports[0]);
  std::vector<std::string> lines;
  // Splits the text on newlines. Any text after the last newline is dropped, and anything other
  // than exactly three lines is an error.
  for (std::size_t i = 0, j; (j = urls.find('\n', i)) != std::string::npos; i = j + 1)
    lines.push_back(urls.substr(i, j - i));
  if (lines.size() != 3) return 1;
  gKeepAliveUrl = lines[0];
  gNewConnectionUrl = lines[1];
  gFullHandshakeUrl = lines[2];

  platform::net::TrustCertificateForTesting(ca.CertPem());
  // One request outside timing, so the first measured iteration does not include these costs.
  http::WebRequest(gKeepAliveUrl);  // loads the CA store and opens the kept connection

  // MeasureProcessCPUTime counts the whole process, which is why the servers run in the child.
  benchmark::RegisterBenchmark("WebRequest/https/keep-alive", BM_HttpsKeepAlive)
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("WebRequest/https/new-connection", BM_HttpsNewConnection)
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("WebRequest/https/new-connection-full-handshake",
                               BM_HttpsFullHandshake)
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Closing hold lets the child's read loop end, and waitpid then reaps it.
  close(hold[1]);
  waitpid(child, nullptr, 0);
  return 0;
}
