#pragma once
// Sizing and placing a built window before it is first shown.

#include <QWidget>

#include "platform/ui/Window.h"

namespace platform {

// Window thread only. Sizes the window so that its outer size, frame
// included, is the described one, centres the frame on the screen's
// available area, and shows the window.
void ShowCentred(QWidget* window, const WindowDesc& desc);

}  // namespace platform
