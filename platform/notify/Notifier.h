#pragma once
// Desktop notifications: the note the program puts up for an alert, and takes
// down again when the alert ends. One note at a time.

#include <string_view>

namespace platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Puts up a note with `title` and `body` (GBK) and the picture file at
  // `iconPath` (GBK; empty: none), taking down the one put up before. Returns
  // at once from any thread: it never waits for the desktop, and a desktop
  // without notifications, or one that never answers, shows nothing and
  // reports nothing. On a worker whose end was requested it shows nothing
  // and throws platform::ThreadEnded.
  virtual void Show(std::string_view title, std::string_view body, std::string_view iconPath) = 0;
  // Takes down the last note, also one still on its way to the desktop (it
  // goes once the desktop has taken it); nothing when there is none. Returns
  // at once, from any thread.
  virtual void Withdraw() = 0;
};

}  // namespace platform
