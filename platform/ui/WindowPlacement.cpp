#include "platform/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform {
namespace {

constexpr std::chrono::milliseconds kFrameQueryTimeout{300};

int Logical(double devicePixels, double ratio) {
  return static_cast<int>(std::lround(devicePixels / ratio));
}

}  // namespace

QRect ClientGeometry(QSize outer, const x11::FrameExtents& frame, double devicePixelRatio,
                     const QRect& area) {
  const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // The outer size scales with the screen, the window manager's frame may
  // not: take the frame off the outer size in device pixels.
  const double outerWidth = outer.width() * ratio, outerHeight = outer.height() * ratio;
  const int width = std::max(1, Logical(outerWidth - frame.left - frame.right, ratio));
  const int height = std::max(1, Logical(outerHeight - frame.top - frame.bottom, ratio));
  const int left = area.x() + (area.width() - outer.width()) / 2 + Logical(frame.left, ratio);
  const int top = area.y() + (area.height() - outer.height()) / 2 + Logical(frame.top, ratio);
  return {left, top, width, height};
}

void ShowCentred(QWidget* window, const WindowDesc& desc) {
  // A window manager draws a fixed-size window with a thinner frame (no
  // resize handle): state the size policy before asking for the frame.
  if (desc.fixedSize) window->setFixedSize(desc.outerWidth, desc.outerHeight);
  x11::FrameExtents frame;
  if (auto extents =
          x11::QueryFrameExtents(static_cast<std::uint32_t>(window->winId()), kFrameQueryTimeout)) {
    frame = *extents;
  }
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QSize outer(desc.outerWidth, desc.outerHeight);
  QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), outer);
  QRect client = ClientGeometry(outer, frame, window->devicePixelRatio(), area);
  if (desc.fixedSize) window->setFixedSize(client.size());
  // setGeometry places the client area, so the frame ends up centred.
  window->setGeometry(client);
  window->show();
}

}  // namespace platform
