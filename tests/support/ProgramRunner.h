#pragma once
// The real program, run from a fresh copy of its run directory on the X
// display of an XSession, and driven the way a user would: xdotool clicks and
// keys at the main window's client coordinates, screenshots for what it
// draws, window properties for its state, and the files it writes in its run
// directory. Its sound goes to a file through SDL's disk audio driver.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"
#include "tests/support/XSession.h"

namespace testing_support {

// A rectangle in the main window's client area.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the main window's controls are.
namespace layout {
inline constexpr Rect kTypeCombo{63, 9, 74, 20};
inline constexpr Rect kPairEdit{64, 36, 72, 23};
inline constexpr Rect kRiseEdit{64, 65, 72, 23};
inline constexpr Rect kFallEdit{64, 93, 72, 23};
inline constexpr Rect kButton{142, 65, 180, 50};
inline constexpr Rect kPriceLabel{145, 8, 177, 46};
inline constexpr Rect kRiseLabel{8, 70, 42, 18};
inline constexpr Rect kFallLabel{8, 98, 42, 18};
}  // namespace layout

// Window names as X holds them (UTF-8): the welcome box, the box of an
// error answer.
inline const std::string kWelcomeBoxName = Utf8(u8"信息");
inline const std::string kErrorBoxName = Utf8(u8"信息：");

using Rgb = std::array<int, 3>;
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};

// A rectangle of the client area cut out of a screenshot.
struct Patch {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row by row
  bool empty() const { return pixels.empty(); }
  // The share of pixels of exactly this colour, 0 to 1.
  double Share(const Rgb& colour) const;
  // Which pixels are dark: the text drawn there, whatever the background.
  std::vector<bool> Ink() const;
};

class ProgramRunner {
 public:
  // Copies the program and its files from `buildRunDir` into a fresh
  // directory and starts it from there on the current DISPLAY.
  explicit ProgramRunner(const std::string& buildRunDir);
  // The same with changes to the environment it starts with, made after the
  // runner's own: "NAME=value" sets a variable, "NAME" removes it.
  ProgramRunner(const std::string& buildRunDir, const std::vector<std::string>& environment);
  // An installed program, started where it is (a path to it, a link too):
  // its output and sound still go to the runner's own directory, RunDir(),
  // which is then not the program's.
  struct InPlace {
    std::string program;
  };
  ProgramRunner(const InPlace& installed, const std::vector<std::string>& environment);
  // Unless set there, DBUS_SESSION_BUS_ADDRESS names a bus that is not
  // there, so the program's desktop notes never reach the session the tests
  // run in.
  ~ProgramRunner();  // kills the program if it still runs
  ProgramRunner(const ProgramRunner&) = delete;
  ProgramRunner& operator=(const ProgramRunner&) = delete;

  bool ok() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  pid_t Pid() const { return pid_; }  // -1 once ended
  const std::string& RunDir() const { return dir_.Path(); }

  // Files in the run directory: the alert log (empty when absent), the size
  // of the played sound (-1 before any), and what the program printed.
  std::string LogBytes() const;
  long AudioBytes() const;
  std::string Output() const;
  // Whether the program holds its sound file open: the sound device is open
  // from the first sound until the sound stops, and then closed.
  bool AudioOpen() const;
  // Waits until the sound has stopped: the file closed, at its final size.
  bool WaitForSoundToStop(std::chrono::milliseconds timeout) const;

  // Waits for the welcome box, presses its OK and waits for the main window.
  bool PassWelcome(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  unsigned long Window() const { return window_; }
  // The main window's caption (UTF-8) and its _NET_WM_STATE atoms.
  std::string Caption() const;
  std::string WmState() const;
  bool Above() const;

  // Input, at client coordinates; the pointer leaves the window afterwards so
  // that no control is drawn hovered.
  void Click(int x, int y) const;
  void Click(const Rect& r) const { Click(r.x + r.width / 2, r.y + r.height / 2); }
  // Selects all of an edit box's text and types `text` over it.
  void SetEditText(const Rect& edit, const std::string& text) const;
  // Selects the market item by index from the keyboard, without its popup.
  void PickTypeItem(int index) const;
  // Activates the main window and presses `keys` (xdotool key names).
  void Keys(const std::string& keys) const;

  // The status bar's text part and a client-area rectangle cut out of a
  // fresh screenshot (empty when none could be taken). With `savePng`, the
  // window with its frame from that same screenshot goes into that PNG
  // file, so the picture shows what the patches show.
  Rect StatusText() const;
  Patch Grab(const Rect& r) const;
  std::vector<Patch> Grab(const std::vector<Rect>& rects, const std::string& savePng = "") const;

  // Waits until the program has ended: its exit status (128 + signal for a
  // signal), or -1 if it still runs after `timeout`.
  int WaitExit(std::chrono::milliseconds timeout);
  bool Running();

 private:
  bool Reap();  // true once the program has ended and its status is kept
  void Start(const std::string& exe, const std::vector<std::string>& environment);

  TempDir dir_;
  std::string reason_;
  pid_t pid_ = -1;
  int exit_ = -1;
  unsigned long window_ = 0;
};

// The first visible window with exactly this name, 0 when none.
unsigned long WindowNamed(const std::string& name);
// Activates a window and presses keys in it.
void PressKeys(unsigned long window, const std::string& keys);
// Single quotes for the shell.
std::string ShellQuote(const std::string& s);

// Polls `done` every 20 ms until it holds or `timeout` passed.
template <class Fn>
bool WaitUntil(Fn done, std::chrono::milliseconds timeout) {
  return testing_x::XSession::WaitFor(done, timeout);
}

}  // namespace testing_support
