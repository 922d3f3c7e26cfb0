/*
 * Runs the real program as a child process and drives it through X tools called by Shell: xdotool
 * for keys, clicks and window names, xprop for window state, and XSession screenshots for what it
 * draws. The constructors make a run directory and, given a build directory, copy the program's
 * files into it. Start then forks with the test's environment, less some variables, plus the
 * runner's audio and bus settings and the caller's changes. Failures are kept in reason_. window_
 * stays 0 until PassWelcome succeeds, and Reap alone collects the exit status for Running and
 * WaitExit.
 */
#include "tests/support/ProgramRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using testing_x::Shell;

// Every file must copy, or the constructor stops with a reason and never starts the program.
const char* const kFiles[] = {"zantrel", "553680.mp3", "zantrel.html", "zantrel.png"};

std::string Id(unsigned long window) { return std::to_string(window); }

// Writes the part of `shot` that shows a window at `g`, with the frame the
// window manager drew around it, as a PNG (through ImageMagick's convert). A
// failed write leaves no file.
void SaveFramed(const testing_x::Image& shot, const testing_x::WindowGeometry& g,
                const std::string& path) {
  // The frame's origin is the client origin less the left and top borders. A framed area that does
  // not lie wholly inside the screenshot writes nothing.
  const int x = g.x - g.left, y = g.y - g.top;
  const int w = g.OuterWidth(), h = g.OuterHeight();
  std::error_code ec;
  fs::remove(path, ec);
  if (shot.width <= 0 || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > shot.width ||
      y + h > shot.height)
    return;
  // A P6 header followed by raw rows. shot.rgb holds 3 bytes per pixel, row by row, so row 10 at x
  // 5 of a 1920-wide shot starts at byte (19200+5)*3 = 57615.
  std::string ppm = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
  for (int row = y; row < y + h; ++row) {
    ppm.append(shot.rgb,
               (static_cast<std::size_t>(row) * static_cast<std::size_t>(shot.width) +
                static_cast<std::size_t>(x)) *
                   3,
               static_cast<std::size_t>(w) * 3);
  }
  const std::string raw = path + ".ppm";
  WriteBytes(raw, ppm);
  const std::string convert = "convert " + ShellQuote(raw) + " -strip png:" + ShellQuote(path);
  // A failed convert removes any partial PNG, and the temporary .ppm is removed either way.
  if (std::system((convert + " 2>/dev/null").c_str()) != 0) fs::remove(path, ec);
  fs::remove(raw, ec);
}

}  // namespace

// Exact match only: 3 red pixels out of 12 give 0.25, and an empty patch gives 0.
double Patch::Share(const Rgb& colour) const {
  if (pixels.empty()) return 0;
  std::size_t n = 0;
  for (const Rgb& p : pixels) n += p == colour ? 1 : 0;
  return static_cast<double>(n) / static_cast<double>(pixels.size());
}

std::vector<bool> Patch::Ink() const {
  std::vector<bool> ink;
  ink.reserve(pixels.size());
  for (const Rgb& p : pixels) ink.push_back(p[0] < 100 && p[1] < 100 && p[2] < 100);
  return ink;
}

// Each quote closes the string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

unsigned long WindowNamed(const std::string& name) { return testing_x::VisibleWindow(name); }

void PressKeys(unsigned long window, const std::string& keys) {
  // keys is not quoted, so several key names separated by spaces arrive as separate xdotool
  // arguments.
  Shell("xdotool windowactivate --sync " + Id(window) + " key --clearmodifiers " + keys +
        " 2>/dev/null");
}

ProgramRunner::ProgramRunner(const std::string& buildRunDir) : ProgramRunner(buildRunDir, {}) {}

ProgramRunner::ProgramRunner(const std::string& buildRunDir,
                             const std::vector<std::string>& environment) {
  if (dir_.Path().empty()) {
    reason_ = "cannot make a run directory";
    return;
  }
  for (const char* name : kFiles) {
    std::error_code ec;
    fs::copy_file(fs::path(buildRunDir) / name, dir_ / name, ec);
    if (ec) {
      reason_ = "cannot copy " + buildRunDir + "/" + name + ": " + ec.message();
      return;
    }
  }
  Start(dir_ / "zantrel", environment);
}

ProgramRunner::ProgramRunner(const InPlace& installed,
                             const std::vector<std::string>& environment) {
  if (dir_.Path().empty()) {
    reason_ = "cannot make a scratch directory";
    return;
  }
  Start(installed.program, environment);
}

void ProgramRunner::Start(const std::string& exe, const std::vector<std::string>& environment) {
  const std::string output = dir_ / "output.txt";
  const std::string audio = "SDL_DISKAUDIOFILE=" + (dir_ / "audio.raw");
  // The display of the session, SDL's disk driver, no session bus (the
  // program's desktop notes must not reach the session the tests run in); no
  // other platform forced.
  std::vector<std::string> env;
  // rfind(drop, 0) == 0 is a prefix test; a matching inherited variable is dropped whatever its
  // value.
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    for (const char* drop :
         {"QT_QPA_PLATFORM=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=", "SDL_DISKAUDIOFILE=",
          "SDL_DISKAUDIODELAY=", "DBUS_SESSION_BUS_ADDRESS="}) {
      if (v.rfind(drop, 0) == 0) v.clear();
    }
    if (!v.empty()) env.push_back(v);
  }
  env.push_back("SDL_AUDIODRIVER=disk");
  env.push_back(audio);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus"));
  for (const std::string& change : environment) {
    // "NAME=value" and "NAME" both give the prefix "NAME=". Every entry with that prefix is
    // removed, and the change is added back only when it has '='. So "SDL_AUDIODRIVER=dummy"
    // replaces disk, and "DISPLAY" removes the display.
    const std::string name = change.substr(0, change.find('=')) + "=";
    std::erase_if(env, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  // envp points into env's strings, which stay alive in this frame through fork and execle.
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    // Standard output and error both go to output.txt, truncated on each start; dup2 copies do not
    // carry close-on-exec.
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // The program must find its files by itself, wherever it was started.
    if (chdir("/") != 0) _exit(126);
    execle(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr), envp.data());
    // 127 or the 126 above reach the test as the exit status through WaitExit.
    _exit(127);
  }
  if (pid_ < 0) reason_ = "fork failed";
}

// Reap sets pid_ to -1 once the program has ended, so a reaped program is not signalled again.
ProgramRunner::~ProgramRunner() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ProgramRunner::LogBytes() const { return ReadBytes(dir_ / "Warning.txt"); }

// -1 until the audio file exists.
long ProgramRunner::AudioBytes() const {
  struct stat st{};
  return stat((dir_ / "audio.raw").c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string ProgramRunner::Output() const { return ReadBytes(dir_ / "output.txt"); }

// Looks for a descriptor of the child whose link target equals the run directory's audio.raw path.
bool ProgramRunner::AudioOpen() const {
  if (pid_ <= 0) return false;
  const fs::path audio = dir_ / "audio.raw";
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    if (fs::read_symlink(it->path(), linkError) == audio) return true;
  }
  return false;
}

bool ProgramRunner::WaitForSoundToStop(std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return !AudioOpen(); }, timeout);
}

// Stops waiting early when the program ends; box == 0 then tells that case apart from a found box.
bool ProgramRunner::PassWelcome(std::chrono::milliseconds timeout) {
  unsigned long box = 0;
  if (!WaitUntil([&] { return (box = WindowNamed(kWelcomeBoxName)) != 0 || !Running(); },
                 timeout) ||
      box == 0) {
    reason_ = "no welcome box";
    return false;
  }
  // Return until the box is gone: a key pressed before the box took the
  // focus would be lost.
  if (!WaitUntil(
          [&] {
            // Each Return is followed by up to 5 s of waiting for the main window, and the outer
            // wait repeats Return until then or until timeout.
            PressKeys(box, "Return");
            return WaitUntil([&] { return WindowNamed("Zantrel") != 0; }, std::chrono::seconds(5));
          },
          timeout)) {
    reason_ = "no main window after OK";
    return false;
  }
  window_ = WindowNamed("Zantrel");
  return window_ != 0;
}

std::string ProgramRunner::Caption() const {
  // Drops the one newline that xdotool's output ends with.
  std::string name = Shell("xdotool getwindowname " + Id(window_) + " 2>/dev/null");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string ProgramRunner::WmState() const {
  return Shell("xprop -id " + Id(window_) + " _NET_WM_STATE 2>/dev/null");
}

bool ProgramRunner::Above() const {
  return WmState().find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

void ProgramRunner::Click(int x, int y) const {
  // The final "mousemove 0 0" moves the pointer to the screen's corner, away from the window.
  Shell("xdotool mousemove --window " + Id(window_) + " " + std::to_string(x) + " " +
        std::to_string(y) + " click 1 mousemove 0 0 2>/dev/null");
}

// Clicking first puts the focus in the edit. "--" keeps text that starts with '-' from being read
// as an option.
void ProgramRunner::SetEditText(const Rect& edit, const std::string& text) const {
  Click(edit);
  std::string command =
      "xdotool windowactivate --sync " + Id(window_) + " key --clearmodifiers ctrl+a BackSpace";
  if (!text.empty()) command += " type --clearmodifiers --delay 20 -- " + ShellQuote(text);
  Shell(command + " 2>/dev/null");
}

void ProgramRunner::PickTypeItem(int index) const {
  // From the pair box, Shift+Tab goes back to the market combo; Up, as often
  // as there are items, stops at the first one, and each Down picks the next.
  Click(layout::kPairEdit);
  // Index 2 gives "shift+Tab Up Up Up Up Down Down". Four Ups reach the first item only when the
  // combo has at most four items above it.
  std::string keys = "shift+Tab Up Up Up Up";
  for (int i = 0; i < index; ++i) keys += " Down";
  Keys(keys);
}

void ProgramRunner::Keys(const std::string& keys) const { PressKeys(window_, keys); }

// The status text starts 52 px from the left, fills the bottom 22 px and ends 2 px short of the
// right edge. A 400x300 client gives {52, 278, 346, 22}.
Rect ProgramRunner::StatusText() const {
  const testing_x::WindowGeometry g = testing_x::ClientAreaOf(window_);
  return {52, g.height - 22, g.width - 54, 22};
}

// One screenshot serves every rectangle, so the patches show the same moment. A rectangle outside
// the shot yields an empty patch in its place, so each output index matches its input.
std::vector<Patch> ProgramRunner::Grab(const std::vector<Rect>& rects,
                                       const std::string& savePng) const {
  const testing_x::WindowGeometry client = testing_x::ClientAreaOf(window_);
  const int left = client.x, top = client.y;
  testing_x::Image shot = testing_x::Screenshot();
  if (!savePng.empty()) SaveFramed(shot, testing_x::WithFrame(window_, client), savePng);
  std::vector<Patch> out;
  for (const Rect& r : rects) {
    Patch p;
    if (shot.width > 0 && left >= 0 && top >= 0 && left + r.x + r.width <= shot.width &&
        top + r.y + r.height <= shot.height) {
      p.width = r.width;
      p.height = r.height;
      for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) p.pixels.push_back(shot.At(left + x, top + y));
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// front() always has an element, because Grab pushes one patch per rectangle.
Patch ProgramRunner::Grab(const Rect& r) const { return Grab(std::vector<Rect>{r}).front(); }

// After a signal the status is 128 plus the signal, so SIGKILL gives 137. Once reaped, later calls
// answer from exit_ without calling waitpid.
bool ProgramRunner::Reap() {
  if (pid_ <= 0) return exit_ >= 0;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  pid_ = -1;
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

int ProgramRunner::WaitExit(std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Reap(); }, timeout) ? exit_ : -1;
}

// Running calls Reap, so a program that has just ended is reaped by this call.
bool ProgramRunner::Running() { return !Reap(); }

}  // namespace testing_support
