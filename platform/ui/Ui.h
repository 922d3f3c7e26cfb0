#pragma once
// The window services that the rest of the program calls: numbered control
// properties, combo items, status bar parts and message boxes. Controls are
// named by their UTF-8 names; every text crossing this interface is GBK.
//
// Threads. The controls live on the window thread, where every call acts at
// once. Any other thread (a worker) may call too:
// - Reads (GetText, GetInt, ComboItemText) answer from the window's current
//   state, as the window thread last saw it changed (by a write or by the
//   user), without waiting for the window thread.
// - Writes (SetText, SetInt, SetStatusText, SetStatusTip) are queued to the window thread
//   and return at once. One worker's writes apply in the order made, also
//   after the worker has returned on its own.
// - A worker reads its own writes: a read of a control to which some of the
//   worker's writes are still queued waits until they have applied. A read
//   of another control does not wait.
// - MessageBox and RunOnWindowThread wait for the window thread.
// - Once a worker's end is requested, each of its calls does nothing and
//   throws platform::ThreadEnded at once, its waits end at once, and the
//   writes it queued that have not applied yet are dropped.

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/text/Text.h"

namespace platform {

// Property numbers.
inline constexpr int kPropCaption = 8;           // window and label caption, edit box text
inline constexpr int kPropButtonCaption = 10;    // push button caption
inline constexpr int kPropBackColor = 17;        // label background, 0x00BBGGRR
inline constexpr int kPropSelection = 19;        // combo selected index, -1 for none
inline constexpr int kPropAlwaysOnTop = 29;      // window, boolean
inline constexpr int kPropKeepTitleActive = 30;  // window, boolean
// Window, boolean: shown on every workspace; back to 0, the window returns
// to the workspace (and stickiness) it had when this was set.
inline constexpr int kPropAllWorkspaces = 31;

// Background colours, 0x00BBGGRR.
inline constexpr std::int64_t kRed = 0x0000FF;
inline constexpr std::int64_t kGreen = 0x00FF00;
// The default background: drawn in the system's button-face colour.
inline constexpr std::int64_t kDefaultColor = 0xFF000000;

// Message box flags: one set of buttons plus one icon.
inline constexpr int kMbOk = 0;
inline constexpr int kMbOkCancel = 1;
inline constexpr int kMbAbortRetryIgnore = 2;
inline constexpr int kMbYesNoCancel = 3;
inline constexpr int kMbYesNo = 4;
inline constexpr int kMbRetryCancel = 5;
inline constexpr int kMbIconError = 16;
inline constexpr int kMbIconQuestion = 32;
inline constexpr int kMbIconWarning = 48;
inline constexpr int kMbIconInformation = 64;

// Message box answers: the button that closed the box.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class Ui {
 public:
  virtual ~Ui() = default;

  // Properties 8 and 10. A text read is the caller's copy.
  virtual text::Text GetText(std::string_view control, int property) = 0;
  virtual void SetText(std::string_view control, int property, std::string_view value) = 0;
  // Properties 17, 19, 29, 30 and 31 (booleans read 0 or 1).
  virtual std::int64_t GetInt(std::string_view control, int property) = 0;
  virtual void SetInt(std::string_view control, int property, std::int64_t value) = 0;

  // The combo item's text, index from 0; empty outside 0 to count-1.
  virtual text::Text ComboItemText(std::string_view control, int index) = 0;
  // Status bar part text, parts from 0; no such part: nothing.
  virtual void SetStatusText(std::string_view control, int part, std::string_view value) = 0;
  // The tooltip of a status bar part, shown while the pointer rests on it:
  // what the part's text has no room for. Empty: none. Lines end in '\n'.
  virtual void SetStatusTip(std::string_view control, int part, std::string_view value) = 0;

  // Shows a box and returns the answer (kIdOk...) when it is closed. An empty
  // title gives the default title "信息：". Called on the window thread, the
  // box is modal for the whole program. Called by a worker, only that worker
  // waits: the window stays usable, and the worker's end closes the box.
  virtual int MessageBox(std::string_view message, int flags = kMbOk,
                         std::string_view title = {}) = 0;

  // Runs `fn` on the window thread and returns after it has run. Called on
  // the window thread, it runs `fn` at once and an exception from `fn` reaches
  // the caller. Called by a worker:
  // - when the worker's end is requested before `fn` begins, `fn` never runs
  //   and the call throws ThreadEnded;
  // - when it is requested while `fn` runs (`fn` may itself end the worker),
  //   the worker stops waiting and throws ThreadEnded, and `fn` runs to its
  //   end on the window thread;
  // - an exception from `fn` is reported on stderr and lost; the worker's
  //   call returns as if `fn` had returned.
  virtual void RunOnWindowThread(std::function<void()> fn) = 0;
};

}  // namespace platform
