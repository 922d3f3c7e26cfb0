/*
 * Keeps, under each control's name, a copy of its caption, its integer properties and its combo
 * items, written on the window thread and read from any thread under mutex_. Follow records the
 * widget and ties its user-change signals and its destruction to Refresh and Forget; the program's
 * own writes call Refresh themselves. Each entry also keeps the widget's address, so a refresh or
 * destruction of an older widget leaves alone the entry of a newer one under the same name.
 */
#include "platform/ui/ControlMirror.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "platform/ui/ControlProperties.h"
#include "platform/ui/Ui.h"

namespace platform {

// context_ receives every connection; as the last member it is destroyed first, so Qt drops the
// connections before entries_ and mutex_ go and no lambda that captured this runs on a dead
// mirror.
ControlMirror::ControlMirror() : context_(std::make_unique<QObject>()) {}

ControlMirror::~ControlMirror() = default;

void ControlMirror::Follow(const std::string& name, QWidget* w) {
  text::TextArray items;  // a combo's items are set when it is built
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    for (int i = 0; i < combo->count(); ++i) items.push_back(ReadComboItem(combo, i));
  }
  {
    std::lock_guard lock(mutex_);
    // operator[] makes the entry or reuses it: a second Follow under the same name takes it over,
    // and the older widget's Forget then finds a different widget and does nothing.
    Entry& entry = entries_[name];
    entry.widget = w;
    entry.rewriteChangesNothing = w->isWindow() || qobject_cast<QLabel*>(w) != nullptr;
    entry.items = std::move(items);
  }
  // Called after the lock is released, since Refresh takes the same std::mutex, which is not
  // recursive.
  Refresh(name, w);

  // What the user can change; the program's own writes refresh the copy
  // themselves.
  auto refresh = [this, name, w] { Refresh(name, w); };
  QObject* context = context_.get();
  if (w->isWindow()) QObject::connect(w, &QWidget::windowTitleChanged, context, refresh);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    QObject::connect(edit, &QLineEdit::textChanged, context, refresh);
  }
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    QObject::connect(combo, &QComboBox::currentIndexChanged, context, refresh);
    QObject::connect(combo, &QComboBox::editTextChanged, context, refresh);
  }
  // Only the address is kept: when destroyed fires, the widget's own part is already gone, and
  // Forget merely compares it.
  QObject::connect(w, &QObject::destroyed, context,
                   [this, name, w = static_cast<const QObject*>(w)] { Forget(name, w); });
}

void ControlMirror::Refresh(std::string_view name, QWidget* w) {
  // Read the widget first: the conversions need no lock.
  text::Text caption = ReadText(w, kPropCaption);
  std::int64_t backColor = ReadInt(w, kPropBackColor);
  std::int64_t selection = ReadInt(w, kPropSelection);
  std::int64_t alwaysOnTop = ReadInt(w, kPropAlwaysOnTop);
  std::int64_t keepTitleActive = ReadInt(w, kPropKeepTitleActive);
  std::int64_t allWorkspaces = ReadInt(w, kPropAllWorkspaces);
  // Locking only after the reads keeps the text conversions out of the time other threads wait.
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  // Skipped when the entry is gone or now belongs to another widget with this name.
  if (it == entries_.end() || it->second.widget != w) return;
  Entry& entry = it->second;
  entry.caption = std::move(caption);
  entry.backColor = backColor;
  entry.selection = selection;
  entry.alwaysOnTop = alwaysOnTop;
  entry.keepTitleActive = keepTitleActive;
  entry.allWorkspaces = allWorkspaces;
}

void ControlMirror::Forget(const std::string& name, const QObject* widget) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  // A later window may have reused the name.
  if (it != entries_.end() && it->second.widget == widget) entries_.erase(it);
}

text::Text ControlMirror::Text(std::string_view name, int property) const {
  // Mirrors ReadText, which reads only these two properties and gives empty text for any other.
  if (property != kPropCaption && property != kPropButtonCaption) return {};
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? text::Text() : it->second.caption;
}

std::int64_t ControlMirror::Int(std::string_view name, int property) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  // An unknown name reads 0, as the window thread's path does for a control it cannot find.
  if (it == entries_.end()) return 0;
  const Entry& entry = it->second;
  switch (property) {
    case kPropBackColor:
      return entry.backColor;
    case kPropSelection:
      return entry.selection;
    case kPropAlwaysOnTop:
      return entry.alwaysOnTop;
    case kPropKeepTitleActive:
      return entry.keepTitleActive;
    case kPropAllWorkspaces:
      return entry.allWorkspaces;
    default:
      return 0;
  }
}

bool ControlMirror::HoldsCaption(std::string_view name, std::string_view value) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  return it != entries_.end() && it->second.rewriteChangesNothing &&
         std::string_view(it->second.caption) == value;
}

text::Text ControlMirror::ComboItem(std::string_view name, int index) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  // With three items, index 3 or -1 fails this check and gives empty text, as ReadComboItem does.
  if (it == entries_.end() || index < 0 ||
      static_cast<std::size_t>(index) >= it->second.items.size()) {
    return {};
  }
  return it->second.items[static_cast<std::size_t>(index)];
}

}  // namespace platform
