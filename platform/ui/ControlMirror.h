#pragma once
// A copy of what workers may read of the controls: captions and texts,
// label backgrounds, combo selections and items, window states. The window
// thread takes a control's copy whenever the control changes, by a write or
// by the user, so that any thread can read it without waiting for the
// window thread.

#include <QObject>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/text/Text.h"

namespace platform {

class ControlMirror {
 public:
  ControlMirror();
  ~ControlMirror();
  ControlMirror(const ControlMirror&) = delete;
  ControlMirror& operator=(const ControlMirror&) = delete;

  // Window thread. Copies `w` under `name` now, again whenever the user
  // changes it, and forgets it when it is destroyed.
  void Follow(const std::string& name, QWidget* w);
  // Window thread. Copies `w` again after the program changed it.
  void Refresh(std::string_view name, QWidget* w);

  // Any thread; what the same reads of the widget give on the window thread.
  text::Text Text(std::string_view name, int property) const;
  std::int64_t Int(std::string_view name, int property) const;
  text::Text ComboItem(std::string_view name, int index) const;
  // Any thread. True when writing `value` as the caption of `name` would
  // change nothing: the copy holds it, and writing a caption it holds
  // already is a no-op for this kind of control (a window's title, a label;
  // not an edit box, where it would move the caret and end a selection).
  bool HoldsCaption(std::string_view name, std::string_view value) const;

 private:
  struct Entry {
    const QObject* widget = nullptr;     // identity only, never used from here
    bool rewriteChangesNothing = false;  // a window or a label
    text::Text caption;
    std::int64_t backColor = 0, selection = 0, alwaysOnTop = 0, keepTitleActive = 0,
                 allWorkspaces = 0;
    text::TextArray items;
  };
  void Forget(const std::string& name, const QObject* widget);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::unique_ptr<QObject> context_;  // the signal connections go with it
};

}  // namespace platform
