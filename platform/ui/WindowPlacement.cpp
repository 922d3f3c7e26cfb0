#include "platform/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform {
namespace {

constexpr std::chrono::milliseconds kFrameQueryTimeout{300};
// How often, and how long, a window shown before its frame was known looks
// for the frame that the window manager states when it frames the window.
constexpr std::chrono::milliseconds kLateFramePoll{50};
constexpr std::chrono::milliseconds kLateFrameWait{10000};

int Logical(double devicePixels, double ratio) {
  return static_cast<int>(std::lround(devicePixels / ratio));
}

// Sizes and places the client area so that the frame around it has the
// outer size `outer` and is centred on the window's screen.
void Place(QWidget* window, QSize outer, QSize minClient, bool fixedSize,
           const x11::FrameExtents& frame) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), outer);
  QRect client = ClientGeometry(outer, frame, window->devicePixelRatio(), area, minClient);
  if (fixedSize) window->setFixedSize(client.size());
  // setGeometry places the client area, so the frame ends up centred.
  window->setGeometry(client);
}

}  // namespace

QRect ClientGeometry(QSize outer, const x11::FrameExtents& frame, double devicePixelRatio,
                     const QRect& area, QSize minClient) {
  const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // The outer size scales with the screen, the window manager's frame may
  // not: take the frame off the outer size in device pixels.
  const double outerWidth = outer.width() * ratio, outerHeight = outer.height() * ratio;
  int width = std::max(1, Logical(outerWidth - frame.left - frame.right, ratio));
  int height = std::max(1, Logical(outerHeight - frame.top - frame.bottom, ratio));
  // Too thick a frame: the client keeps the controls' room, the window grows.
  if (width < minClient.width()) {
    width = minClient.width();
    outer.setWidth(Logical(width * ratio + frame.left + frame.right, ratio));
  }
  if (height < minClient.height()) {
    height = minClient.height();
    outer.setHeight(Logical(height * ratio + frame.top + frame.bottom, ratio));
  }
  const int left = area.x() + (area.width() - outer.width()) / 2 + Logical(frame.left, ratio);
  const int top = area.y() + (area.height() - outer.height()) / 2 + Logical(frame.top, ratio);
  return {left, top, width, height};
}

void ShowCentred(QWidget* window, const WindowDesc& desc) {
  const QSize outer(desc.outerWidth, desc.outerHeight);
  const QSize minClient(desc.minClientWidth, desc.minClientHeight);
  const bool fixedSize = desc.fixedSize;
  // A window manager draws a fixed-size window with a thinner frame (no
  // resize handle): state the size policy before asking for the frame.
  if (fixedSize) window->setFixedSize(outer);
  const auto id = static_cast<std::uint32_t>(window->winId());
  auto frame = x11::QueryFrameExtents(id, kFrameQueryTimeout);
  Place(window, outer, minClient, fixedSize, frame.value_or(x11::FrameExtents{}));
  window->show();
  if (frame || !x11::WindowManagerRunning()) return;
  // The window manager did not answer in time (a busy machine): it states
  // the frame when it frames the window; size the window again then.
  auto* timer = new QTimer(window);
  auto deadline = std::chrono::steady_clock::now() + kLateFrameWait;
  QObject::connect(timer, &QTimer::timeout, window,
                   [window, timer, id, outer, minClient, fixedSize, deadline] {
                     auto late = x11::StatedFrameExtents(id);
                     if (late) Place(window, outer, minClient, fixedSize, *late);
                     if (late || std::chrono::steady_clock::now() >= deadline) {
                       timer->stop();
                       timer->deleteLater();
                     }
                   });
  timer->start(kLateFramePoll);
}

}  // namespace platform
