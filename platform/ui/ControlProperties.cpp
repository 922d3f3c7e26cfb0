#include "platform/ui/ControlProperties.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "platform/qt/QtText.h"
#include "platform/ui/SessionPlatform.h"
#include "platform/ui/Ui.h"
#include "platform/ui/X11.h"

namespace platform {
namespace {

// Property values the widgets carry for us.
constexpr const char* kBackColorProperty = "zantrelBackColor";
constexpr const char* kAlwaysOnTopProperty = "zantrelAlwaysOnTop";
constexpr const char* kKeepTitleProperty = "zantrelKeepTitleActive";
constexpr const char* kKeepTitleWatchedProperty = "zantrelKeepTitleWatched";
constexpr const char* kAllWorkspacesProperty = "zantrelAllWorkspaces";
// What the window manager said before the window went on every workspace:
// its desktop (absent when it did not say) and whether it was sticky.
constexpr const char* kDesktopBeforeProperty = "zantrelDesktopBefore";
constexpr const char* kStickyBeforeProperty = "zantrelStickyBefore";
constexpr const char* kDemandsAttention = "_NET_WM_STATE_DEMANDS_ATTENTION";
constexpr const char* kSticky = "_NET_WM_STATE_STICKY";

std::uint32_t XWindow(QWidget* w) { return static_cast<std::uint32_t>(w->winId()); }

// Asks for attention the way the session allows. On X11 the window manager
// draws _NET_WM_STATE_DEMANDS_ATTENTION. A native Wayland client has only
// QWindow::alert (which Qt 6.4's Wayland plugin leaves undone) and an
// activation request (xdg-activation, where the compositor offers it: the
// compositor either raises the window or, refusing to move the focus, marks
// it as wanting attention). The activation request is made only when the
// alert begins, never when the window loses activation, so that a compositor
// that grants it cannot keep the focus from the user.
void AskForAttention(QWidget* window, bool alertBegins) {
  if (x11::Available()) {
    x11::SetNetWmState(XWindow(window), kDemandsAttention, true);
    return;
  }
  if (!OnNativeWayland()) return;
  QApplication::alert(window, 0);
  if (alertBegins) {
    if (QWindow* handle = window->windowHandle()) handle->requestActivate();
  }
}

// Asks for attention again whenever a window that should keep its title bar
// active loses activation.
class KeepTitleFilter final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowDeactivate &&
        watched->property(kKeepTitleProperty).toBool()) {
      AskForAttention(static_cast<QWidget*>(watched), false);
    }
    return false;
  }
};

QString CaptionOf(QWidget* w) {
  if (w->isWindow()) return w->windowTitle();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  return {};
}

void SetCaption(QWidget* w, const QString& s) {
  if (w->isWindow()) {
    w->setWindowTitle(s);
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(s);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(s);
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(s);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    combo->setEditText(s);
  }
}

// 0x00BBGGRR; kDefaultColor gives the parent's button-face colour.
void SetBackColor(QWidget* w, std::int64_t value) {
  w->setProperty(kBackColorProperty, QVariant::fromValue<qint64>(value));
  if (value == kDefaultColor) {
    w->setAutoFillBackground(false);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, w->parentWidget()
                                       ? w->parentWidget()->palette().color(QPalette::Window)
                                       : QApplication::palette().color(QPalette::Window));
    w->setPalette(pal);
    return;
  }
  auto v = static_cast<std::uint32_t>(value);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window,
               QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                      static_cast<int>((v >> 16) & 0xFF)));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

void SetAlwaysOnTop(QWidget* window, bool on) {
  // The flag on the existing native window keeps the window, its position,
  // size and focus; changing the widget's own flags would map a new window.
  if (QWindow* handle = window->windowHandle()) handle->setFlag(Qt::WindowStaysOnTopHint, on);
  x11::Flush();
  window->setProperty(kAlwaysOnTopProperty, on);
}

void SetKeepTitleActive(QWidget* window, bool on) {
  // A title bar kept drawn active is shown as the window asking for
  // attention, the nearest state a window manager draws. Window managers
  // ignore that request on the active window, so it is made again each time
  // the window loses activation.
  if (on && !window->property(kKeepTitleWatchedProperty).toBool()) {
    window->installEventFilter(new KeepTitleFilter(window));
    window->setProperty(kKeepTitleWatchedProperty, true);
  }
  const bool was = window->property(kKeepTitleProperty).toBool();
  window->setProperty(kKeepTitleProperty, on);
  if (!on) {
    x11::SetNetWmState(XWindow(window), kDemandsAttention, false);
  } else if (!window->isActiveWindow()) {
    AskForAttention(window, !was);
  }
}

void SetAllWorkspaces(QWidget* window, bool on) {
  // Only a change acts: clearing a window that was never put on every
  // workspace must not move it to a desktop remembered long ago.
  if (window->property(kAllWorkspacesProperty).toBool() == on) return;
  window->setProperty(kAllWorkspacesProperty, on);
  const std::uint32_t id = XWindow(window);
  if (on) {
    std::optional<std::uint32_t> desktop = x11::WindowDesktop(id);
    window->setProperty(kDesktopBeforeProperty,
                        desktop ? QVariant::fromValue<quint32>(*desktop) : QVariant());
    window->setProperty(kStickyBeforeProperty, x11::HasNetWmState(id, kSticky));
    // Window managers know one or the other: _NET_WM_DESKTOP for all
    // desktops (openbox has no sticky state), or the sticky state.
    x11::SetNetWmState(id, kSticky, true);
    x11::MoveToDesktop(id, x11::kAllDesktops);
    return;
  }
  // Unstick first, then name the desktop: some window managers put an
  // unstuck window on the current desktop, and the last request wins.
  if (!window->property(kStickyBeforeProperty).toBool()) x11::SetNetWmState(id, kSticky, false);
  QVariant desktop = window->property(kDesktopBeforeProperty);
  if (desktop.isValid()) x11::MoveToDesktop(id, desktop.value<quint32>());
}

}  // namespace

text::Text ReadText(QWidget* w, int property) {
  if (property != kPropCaption && property != kPropButtonCaption) return {};
  return FromQt(CaptionOf(w));
}

void WriteText(QWidget* w, int property, const QString& value) {
  if (property == kPropCaption || property == kPropButtonCaption) SetCaption(w, value);
}

std::int64_t ReadInt(QWidget* w, int property) {
  switch (property) {
    case kPropBackColor: {
      QVariant v = w->property(kBackColorProperty);
      return v.isValid() ? v.value<qint64>() : kDefaultColor;
    }
    case kPropSelection:
      if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentIndex();
      return 0;
    case kPropAlwaysOnTop:
      return w->isWindow() && w->property(kAlwaysOnTopProperty).toBool() ? 1 : 0;
    case kPropKeepTitleActive:
      return w->isWindow() && w->property(kKeepTitleProperty).toBool() ? 1 : 0;
    case kPropAllWorkspaces:
      return w->isWindow() && w->property(kAllWorkspacesProperty).toBool() ? 1 : 0;
    default:
      return 0;
  }
}

void WriteInt(QWidget* w, int property, std::int64_t value) {
  switch (property) {
    case kPropBackColor:
      if (qobject_cast<QLabel*>(w)) SetBackColor(w, value);
      break;
    case kPropSelection:
      if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setCurrentIndex(
            static_cast<int>(std::clamp<std::int64_t>(value, -1, combo->count() - 1)));
      }
      break;
    case kPropAlwaysOnTop:
      if (w->isWindow()) SetAlwaysOnTop(w, value != 0);
      break;
    case kPropKeepTitleActive:
      if (w->isWindow()) SetKeepTitleActive(w, value != 0);
      break;
    case kPropAllWorkspaces:
      if (w->isWindow()) SetAllWorkspaces(w, value != 0);
      break;
    default:
      break;
  }
}

text::Text ReadComboItem(QWidget* w, int index) {
  auto* combo = qobject_cast<QComboBox*>(w);
  if (!combo || index < 0 || index >= combo->count()) return {};
  return FromQt(combo->itemText(index));
}

}  // namespace platform
