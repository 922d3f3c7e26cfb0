#include "tests/support/XSession.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace testing_x {

namespace {

// Whether `window` has been put in a frame: its parent is no longer the root.
bool Framed(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  const bool framed = tree && tree->parent != root;
  std::free(tree);
  return framed;
}

// The number after `label` in xwininfo's text; -1 when it is not there.
int Field(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

}  // namespace

WindowGeometry GeometryOf(unsigned long window) { return WithFrame(window, ClientAreaOf(window)); }

WindowGeometry ClientAreaOf(unsigned long window) {
  const std::string info = Shell("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
  WindowGeometry g;
  g.x = Field(info, "Absolute upper-left X:");
  g.y = Field(info, "Absolute upper-left Y:");
  g.width = Field(info, "Width:");
  g.height = Field(info, "Height:");
  return g;
}

WindowGeometry WithFrame(unsigned long window, WindowGeometry g) {
  const std::string extents =
      Shell("xprop -id " + std::to_string(window) + " _NET_FRAME_EXTENTS 2>/dev/null");
  int left = 0, right = 0, top = 0, bottom = 0;
  const auto eq = extents.find('=');
  if (eq != std::string::npos && std::sscanf(extents.c_str() + eq + 1, " %d , %d , %d , %d", &left,
                                             &right, &top, &bottom) == 4) {
    g.left = left;
    g.right = right;
    g.top = top;
    g.bottom = bottom;
    g.framed = true;
  }
  return g;
}

bool FramesNewWindows(std::chrono::milliseconds timeout) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool framed = false;
  // A window mapped while the manager is still setting itself up can be left
  // alone for good, so each try uses a window of its own.
  while (!framed && std::chrono::steady_clock::now() < deadline) {
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 16, 16, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, probe);
    xcb_flush(c);
    const auto tryEnds =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    while (!(framed = Framed(c, probe, root)) && std::chrono::steady_clock::now() < tryEnds)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    xcb_destroy_window(c, probe);
    xcb_flush(c);
  }
  // The manager has seen the probe go before the test's own windows come.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return framed;
}

}  // namespace testing_x
