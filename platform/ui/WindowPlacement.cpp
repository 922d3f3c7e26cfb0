#include "platform/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <chrono>

#include "platform/ui/X11.h"

namespace platform {
namespace {

constexpr std::chrono::milliseconds kFrameQueryTimeout{300};

}  // namespace

void ShowCentred(QWidget* window, const WindowDesc& desc) {
  // A window manager draws a fixed-size window with a thinner frame (no
  // resize handle): state the size policy before asking for the frame.
  if (desc.fixedSize) window->setFixedSize(desc.outerWidth, desc.outerHeight);
  x11::FrameExtents frame;
  if (auto extents =
          x11::QueryFrameExtents(static_cast<std::uint32_t>(window->winId()), kFrameQueryTimeout)) {
    frame = *extents;
  }
  int clientWidth = std::max(1, desc.outerWidth - frame.left - frame.right);
  int clientHeight = std::max(1, desc.outerHeight - frame.top - frame.bottom);
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  QRect area =
      screen ? screen->availableGeometry() : QRect(0, 0, desc.outerWidth, desc.outerHeight);
  int left = area.x() + (area.width() - desc.outerWidth) / 2 + frame.left;
  int top = area.y() + (area.height() - desc.outerHeight) / 2 + frame.top;
  if (desc.fixedSize) window->setFixedSize(clientWidth, clientHeight);
  // setGeometry places the client area, so the frame ends up centred.
  window->setGeometry(left, top, clientWidth, clientHeight);
  window->show();
}

}  // namespace platform
