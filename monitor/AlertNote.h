#pragma once
// The desktop note of an alert.

#include <string_view>

#include "monitor/Context.h"

namespace monitor {

// Puts up the note for an alert in `direction` (gbk::kUp: the rise, any other:
// the fall): the direction in the title; the pair, the price shown and the
// threshold reached in the body; the program's icon from the run directory.
// Returns at once, whether or not the desktop takes notes.
void ShowAlertNote(const Context& context, std::string_view direction);

}  // namespace monitor
