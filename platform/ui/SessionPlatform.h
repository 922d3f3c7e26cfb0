#pragma once
// Which of Qt's platform plugins the program runs on. On a Wayland desktop
// Qt would pick its native Wayland plugin, where no client can keep its
// window above the others; the X server of the session (XWayland) can, so
// the program runs as an X11 client whenever one is there. A platform that
// the user chose (QT_QPA_PLATFORM) is left alone.

#include <functional>
#include <string>

namespace platform {

// Reads an environment variable: null when unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The platform plugins to force, in Qt's order of trial ("xcb;wayland"), or
// empty to leave the choice to Qt.
std::string ForcedQtPlatform(const EnvironmentLookup& getenv);

// Whether Qt runs on its native Wayland plugin (after QApplication exists).
bool OnNativeWayland();

}  // namespace platform
