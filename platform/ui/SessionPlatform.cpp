#include "platform/ui/SessionPlatform.h"

#include <QGuiApplication>
#include <string_view>

namespace platform {
namespace {

// Unset and empty count alike, as Qt reads them.
bool Set(const EnvironmentLookup& getenv, const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

}  // namespace

std::string ForcedQtPlatform(const EnvironmentLookup& getenv) {
  if (Set(getenv, "QT_QPA_PLATFORM")) return {};
  // What makes Qt prefer its Wayland plugin.
  const char* sessionType = getenv("XDG_SESSION_TYPE");
  const bool wayland =
      Set(getenv, "WAYLAND_DISPLAY") || (sessionType && std::string_view(sessionType) == "wayland");
  // Qt tries the list in order: a DISPLAY left over from an X server that
  // is gone leaves the program on Wayland instead of ending it.
  if (wayland && Set(getenv, "DISPLAY")) return "xcb;wayland";
  return {};
}

bool OnNativeWayland() {
  return qGuiApp && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace platform
