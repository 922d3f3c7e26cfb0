#pragma once
// The program's only window.

#include "monitor/Context.h"
#include "platform/ui/Window.h"

namespace app {

// The main window: caption, size, and the table of its controls, with its
// handlers bound to `context`.
platform::WindowDesc MainWindowDescription(const monitor::Context& context);

// The main window's created event: runs once on the window thread, before the
// window is shown.
void OnMainWindowCreated(const monitor::Context& context);

}  // namespace app
