#pragma once
// Builds a window and its controls from their description.

#include <QPointer>
#include <QWidget>
#include <map>
#include <string>

#include "platform/ui/Window.h"

namespace platform {

// The window and every control by name, the window under its own name.
using ControlMap = std::map<std::string, QPointer<QWidget>, std::less<>>;

// Window thread only. Builds the window hidden, its native window created so
// that its frame can be asked for; it deletes itself when closed. `made`
// receives the window and its controls. Null when a control has no name or a
// name is taken twice; nothing is added to `made` then.
QWidget* BuildWindow(const WindowDesc& desc, ControlMap& made);

}  // namespace platform
