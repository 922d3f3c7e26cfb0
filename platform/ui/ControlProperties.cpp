#include "platform/ui/ControlProperties.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <algorithm>

#include "platform/ui/QtText.h"
#include "platform/ui/Ui.h"
#include "platform/ui/X11.h"

namespace platform {
namespace {

// Property values the widgets carry for us.
constexpr const char* kBackColorProperty = "zantrelBackColor";
constexpr const char* kAlwaysOnTopProperty = "zantrelAlwaysOnTop";
constexpr const char* kKeepTitleProperty = "zantrelKeepTitleActive";
constexpr const char* kKeepTitleWatchedProperty = "zantrelKeepTitleWatched";
constexpr const char* kDemandsAttention = "_NET_WM_STATE_DEMANDS_ATTENTION";

// Asks for attention again whenever a window that should keep its title bar
// active loses activation.
class KeepTitleFilter final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowDeactivate &&
        watched->property(kKeepTitleProperty).toBool()) {
      auto* w = static_cast<QWidget*>(watched);
      x11::SetNetWmState(static_cast<std::uint32_t>(w->winId()), kDemandsAttention, true);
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
  window->setProperty(kKeepTitleProperty, on);
  if (!on || !window->isActiveWindow()) {
    x11::SetNetWmState(static_cast<std::uint32_t>(window->winId()), kDemandsAttention, on);
  }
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
