#pragma once
// The start/stop button's handler.

#include "monitor/Context.h"

namespace app {

// The click on the start/stop button: with the caption "启动" it starts a
// worker, otherwise it stops the running one and puts the window back into
// its quiet state. It runs on the window thread after a click; the worker
// runs it after the exchange rejected the pair, and is ended by it (the call
// then throws platform::ThreadEnded on the worker).
void OnStartStopClicked(const monitor::Context& context);

}  // namespace app
