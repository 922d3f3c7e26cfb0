// The platform plugin forced for a desktop session: X11 wherever an X
// server is there to keep the window on top, the user's own choice first.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/ui/SessionPlatform.h"

namespace {

using Environment = std::map<std::string, std::string>;

// Turns an Environment map into the lookup callback that ForcedQtPlatform takes. A missing key
// answers nullptr, while a key set to "" answers an empty string, so the rows can test unset and
// empty variables apart.
std::string Forced(const Environment& env) {
  return platform::ForcedQtPlatform([&env](const char* name) -> const char* {
    auto it = env.find(name);
    // The pointer points into env's stored string, which stays alive for the whole
    // ForcedQtPlatform call.
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

// Each row pairs an environment with the expected result. An expected "" marks the cases left to
// Qt or to the user's own QT_QPA_PLATFORM.
TEST(SessionPlatform, ForcesX11OnlyOnAWaylandSessionWithAnXServer) {
  struct Row {
    const char* name;
    Environment env;
    // "xcb;wayland" puts X11 first and keeps Wayland after it in the list.
    std::string forced;
  } rows[] = {
      {"plain X11 desktop", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, ""},
      {"Wayland desktop with XWayland",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
       "xcb;wayland"},
      {"Wayland socket without a session type",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}},
       "xcb;wayland"},
      {"Wayland session type without a socket name",
       {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}},
       "xcb;wayland"},
      {"X11 session type beside a Wayland socket",
       {{"WAYLAND_DISPLAY", "w"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
       "xcb;wayland"},
      {"Wayland without XWayland: Qt's own choice",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
       ""},
      {"empty DISPLAY is no X server", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, ""},
      {"empty Wayland socket name is no Wayland", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, ""},
      {"user chose Wayland",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}},
       ""},
      {"user chose offscreen",
       {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
       ""},
      {"empty QT_QPA_PLATFORM is no choice",
       {{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}},
       "xcb;wayland"},
      {"nothing set", {}, ""},
  };
  for (const Row& row : rows) {
    // Streaming the row's name into the failure message shows which case failed.
    EXPECT_EQ(Forced(row.env), row.forced) << row.name;
  }
}

}  // namespace
