#pragma once
// The monitoring worker: once a second it fetches the ticker of the chosen
// pair and market, shows the last price in the window caption and the price
// label, and raises the alert when the price reaches the fall-to or the
// rise-to price.

#include "monitor/Context.h"

namespace monitor {

// The worker thread's routine. The first poll starts at once; the worker
// runs until its end is requested, and leaves by platform::ThreadEnded
// (from a poll, its delay or the alert). When the exchange rejects the pair
// it shows a box, then runs the start/stop handler, which ends it.
void MonitorWorker(const Context& context);

}  // namespace monitor
