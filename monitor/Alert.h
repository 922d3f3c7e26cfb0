#pragma once
// The alert: the window on top and on every workspace, the sound looping, a
// line in the alert log, a desktop note, the status text, and the labels
// flashing until the worker is ended.

#include <string_view>

#include "monitor/Context.h"

namespace monitor {

// Runs the whole alert for `direction` (gbk::kUp or gbk::kDown) on the
// calling worker. Never returns normally: it leaves only by
// platform::ThreadEnded when the worker is ended.
[[noreturn]] void RaiseAlert(const Context& context, std::string_view direction);

// Adds one line for the current window contents at the top of Warning.txt in
// the run directory. A log there that cannot be written gets no line, and
// nothing is reported. Where the run directory takes no files at all (the
// program installed for every user, a read-only mount), the log is the one
// in the user's data directory (AlertLogPath), made when first needed.
void AppendAlertLog(const Context& context);

// Where the next line of the alert log goes: Warning.txt in the run
// directory while that takes files, or the one already there when this user
// may write it; otherwise Warning.txt in the user's data directory, under
// "zantrel", which is made if missing. The first time the data directory's
// log is chosen, or found out of reach, the console says so and why. Empty
// when there is no place for the line.
text::Text AlertLogPath(const Context& context);

// Flashes the labels of `direction` once a second: gbk::kUp the rise label
// and the price in red, any other direction the fall label and the price in
// green. Never returns normally.
[[noreturn]] void FlashAlertLabels(const Context& context, std::string_view direction);

}  // namespace monitor
