#pragma once
// Sizing and placing a built window before it is first shown.

#include <QRect>
#include <QSize>
#include <QWidget>

#include "platform/ui/Window.h"
#include "platform/ui/X11.h"

namespace platform {

// The client area's geometry, in the toolkit's device-independent pixels,
// that makes a window of outer size `outer` (same units) with the frame
// `frame` (device pixels, as the window manager states it) centred on `area`.
// `devicePixelRatio` is the screen's scale: with it a window manager that
// draws its frame larger leaves the client the same logical size. The client
// is never smaller than `minClient`: a frame that would leave less (weston's
// states its shadow as frame) makes the window larger, still centred.
QRect ClientGeometry(QSize outer, const x11::FrameExtents& frame, double devicePixelRatio,
                     const QRect& area, QSize minClient = {});

// Window thread only. Sizes the window so that its outer size, frame
// included, is the described one, centres the frame on the screen's
// available area, and shows the window.
void ShowCentred(QWidget* window, const WindowDesc& desc);

}  // namespace platform
