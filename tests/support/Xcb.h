#pragma once
// Small helpers over an xcb connection for benchmarks and tests that watch
// the program's windows. Users link xcb themselves (and xcb-xtest for
// FakeClick).

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace testing_support {

// The atom of `name`; XCB_ATOM_NONE when the server does not answer.
inline xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

// A left click at (x, y) of `window`, made through the XTEST extension as a
// user's would be; returns once the server has taken it.
inline void FakeClick(xcb_connection_t* c, xcb_window_t window, int x, int y) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* t = xcb_translate_coordinates_reply(
      c,
      xcb_translate_coordinates(c, window, root, static_cast<std::int16_t>(x),
                                static_cast<std::int16_t>(y)),
      nullptr);
  if (!t) return;
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, t->dst_x, t->dst_y, 0);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  std::free(t);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace testing_support
