#pragma once
// The few X11 requests that the toolkit does not make for us. All of them do
// nothing (or answer "unknown") when the program does not run on X11.

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::x11 {

bool Available();

// Whether an EWMH window manager runs on the display.
bool WindowManagerRunning();

struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// The frame that the window manager will put around `window` (created, not
// necessarily mapped). Empty when there is no window manager or it does not
// answer within `timeout`.
std::optional<FrameExtents> QueryFrameExtents(std::uint32_t window,
                                              std::chrono::milliseconds timeout);

// The frame that the window manager has stated for `window` so far; empty
// when it has stated none (yet).
std::optional<FrameExtents> StatedFrameExtents(std::uint32_t window);

// Adds or removes an _NET_WM_STATE atom of a mapped window through the window
// manager, and flushes.
void SetNetWmState(std::uint32_t window, const char* stateAtom, bool on);

// Whether `stateAtom` is among the window's _NET_WM_STATE atoms.
bool HasNetWmState(std::uint32_t window, const char* stateAtom);

// _NET_WM_DESKTOP: the workspace the window manager shows `window` on, or
// kAllDesktops. Empty off X11, or when the window manager does not say.
inline constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
std::optional<std::uint32_t> WindowDesktop(std::uint32_t window);

// Asks the window manager to show a mapped window on `desktop` (or on all of
// them), and flushes.
void MoveToDesktop(std::uint32_t window, std::uint32_t desktop);

// Sends what the toolkit queued to the X server now.
void Flush();

}  // namespace platform::x11
