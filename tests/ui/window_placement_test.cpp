// Where a fixed-size window's client area goes so that the window manager's
// frame around it makes the described outer size, at any screen scale.

#include <gtest/gtest.h>

#include "platform/ui/WindowPlacement.h"

namespace {

using platform::ClientGeometry;
using platform::x11::FrameExtents;

struct Case {
  const char* name;
  FrameExtents frame;  // device pixels
  double ratio;
  QRect client;  // logical pixels
};

TEST(WindowPlacement, ClientGeometryFromFrameAndScale) {
  const QSize outer(335, 173);
  const QRect area(0, 0, 1280, 1024);  // logical pixels
  // Centred frame: left (1280 - 335) / 2 = 472, top (1024 - 173) / 2 = 425.
  const Case cases[] = {
      {"no window manager", {0, 0, 0, 0}, 1.0, {472, 425, 335, 173}},
      {"thin frame at scale 1", {1, 1, 20, 1}, 1.0, {473, 445, 333, 152}},
      {"thick frame at scale 1", {5, 5, 29, 5}, 1.0, {477, 454, 325, 139}},
      // A desktop at scale 2 whose window manager draws its frame at 2 too:
      // the same client area, in logical pixels, as at scale 1.
      {"frame drawn at scale 2", {2, 2, 40, 2}, 2.0, {473, 445, 333, 152}},
      {"thick frame drawn at scale 2", {10, 10, 58, 10}, 2.0, {477, 454, 325, 139}},
      // A frame that stays thin: the outer size still doubles, the client
      // gets the frame's share.
      {"frame left at scale 1 on a screen at 2", {1, 1, 20, 1}, 2.0, {473, 435, 334, 163}},
      {"frame drawn at scale 1.5", {2, 2, 30, 2}, 1.5, {473, 445, 332, 152}},
      {"frame larger than the window", {400, 400, 400, 400}, 1.0, {872, 825, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientGeometry(outer, c.frame, c.ratio, area), c.client) << c.name;
  }
}

// The client never gets less than the controls' room; a frame that would
// leave less makes the window larger, centred all the same.
TEST(WindowPlacement, ClientKeepsTheControlsRoomWhateverTheFrame) {
  const QSize outer(335, 173), room(325, 139);
  const QRect area(0, 0, 1280, 1024);
  const Case cases[] = {
      {"thin frame: room to spare", {1, 1, 20, 1}, 1.0, {473, 445, 333, 152}},
      {"the thickest frame that fits", {5, 5, 29, 5}, 1.0, {477, 454, 325, 139}},
      // Weston's window manager for X clients counts its shadow in: outer
      // 325 + 76 by 139 + 97, centred.
      {"weston's frame with its shadow", {38, 38, 59, 38}, 1.0, {477, 453, 325, 139}},
      {"weston's frame at scale 2", {76, 76, 118, 76}, 2.0, {477, 453, 325, 139}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientGeometry(outer, c.frame, c.ratio, area, room), c.client) << c.name;
  }
}

TEST(WindowPlacement, CentredOnTheAvailableAreaWhereverItIs) {
  // A panel on the left and top of the screen moves the available area.
  EXPECT_EQ(ClientGeometry({300, 200}, {1, 1, 20, 1}, 2.0, QRect(40, 30, 800, 600)),
            QRect(40 + 250 + 1, 30 + 200 + 10, 299, 190));
}

}  // namespace
