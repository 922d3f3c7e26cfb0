// The worker's loop over many polls, with the answers coming from a script
// (or from a loopback HTTPS server) and the seconds from a fake clock, so ten
// thousand polls take seconds: the CPU per poll of what is not this driving
// thread (the worker; with "https" also the network engine and the server)
// and the process's memory as the polls go by. The window costs nothing
// here; poll_bench measures the whole program.
//
//   worker_loop_bench [POLLS [PAUSE_MS [https]]]
#include <stdio.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/UrlParts.h"
#include "http/WebRequest.h"
#include "monitor/Worker.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MonitorWorld.h"
#include "tests/support/Proc.h"
#include "tests/support/TestCa.h"

namespace {

double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double MiB(long kb) { return static_cast<double>(kb) / 1024; }

}  // namespace

int main(int argc, char** argv) {
  const int polls = argc > 1 ? std::atoi(argv[1]) : 10000;
  // Real time between polls, as the program has (its caches go cold).
  const int pauseMs = argc > 2 ? std::atoi(argv[2]) : 0;
  // The answers over HTTPS from a loopback server, through the program's
  // own request routine, instead of from the script.
  const bool https = argc > 3 && std::string(argv[3]) == "https";
  const std::string answer = testing_support::V1TickerBody("\"6.125\"");
  testing_support::MonitorWorld world;
  world.ticker.SetDefault(answer);
  std::unique_ptr<testing_support::LoopbackServer> server;
  if (https) {
    server = std::make_unique<testing_support::LoopbackServer>(
        [&](const testing_support::Received&) { return testing_support::Reply::Ok(answer); },
        &testing_support::LoopbackCertificate());
    world.context.fetch = [&](const monitor::TickerRequest& request) {
      return monitor::TickerAnswer::Body(
          text::BytesToText(http::WebRequest(server->Url(http::UrlPath(request.url)))));
    };
  }
  platform::ThreadHandle worker =
      platform::StartThread([&world] { monitor::MonitorWorker(world.context); });
  if (!world.WaitForDelays(1)) return 1;

  std::printf("%8s %12s %10s %12s\n", "polls", "cpu ms/poll", "RSS MiB", "private MiB");
  double processStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  double driverStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
  int done = 1;
  for (int mark : {100, 1000, polls}) {
    if (mark > polls) continue;
    for (; done < mark; ++done) {
      if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      if (!world.NextSecond()) return 1;
      world.ui.ClearWrites();  // the fakes' records are not the program's memory
      world.ticker.ForgetUrls();
      world.clock.ForgetRequests();
    }
    // What the process used besides this driving thread: the worker.
    double worker = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) -
                    (Seconds(CLOCK_THREAD_CPUTIME_ID) - driverStart);
    std::printf("%8d %12.3f %10.2f %12.2f\n", done, worker * 1e3 / (done - 1),
                MiB(testing_support::StatusField(0, "VmRSS:")),
                testing_support::MemoryOf(0).privateMb);
  }
  platform::EndThread(worker);
  return platform::JoinThread(worker, std::chrono::seconds(10)) ? 0 : 1;
}
