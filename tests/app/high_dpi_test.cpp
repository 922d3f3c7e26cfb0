// The real program on a screen at scale 2, set each way a desktop sets it:
// the main window is the one drawn at scale 1, twice as large. Its outer size
// doubles, and each control's text lies where it did, twice as large, neither
// cut nor spilling over its neighbours; the status bar stays along the bottom.
//
// ZANTREL_SHOTS_DIR=<dir> saves each client area there as high-dpi-<case>.png.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ProgramRunner.h"
#include "tests/support/TestMain.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ProgramRunner;
using testing_support::Rect;
using testing_x::Image;
using testing_x::Shell;
using testing_x::XSession;
namespace layout = testing_support::layout;

// The main window as drawn: its client area and the frame's extents.
struct Drawn {
  Image client;
  int x = 0, y = 0;  // the client area's place on the screen
  int screenWidth = 0, screenHeight = 0;
  int left = 0, right = 0, top = 0, bottom = 0;
  int OuterWidth() const { return client.width + left + right; }
  int OuterHeight() const { return client.height + top + bottom; }
};

// Environment variables set for as long as it lives.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Starts the program on the current display with `env` added, passes the
// welcome box and grabs the main window. Empty, with `why`, when it failed.
std::optional<Drawn> Draw(const std::vector<std::pair<std::string, std::string>>& env,
                          const std::string& name, std::string& why) {
  const char* run = std::getenv("ZANTREL_RUN_DIR");
  if (!run) {
    why = "ZANTREL_RUN_DIR is not set";
    return std::nullopt;
  }
  std::optional<ProgramRunner> program;
  {
    ScopedEnv scoped(env);
    program.emplace(run);  // the program takes the environment as it starts
  }
  if (!program->ok() || !program->PassWelcome()) {
    why = "the program did not come up: " + program->reason() + "\n" + program->Output();
    return std::nullopt;
  }
  // The focus goes to the button: no text cursor blinks in the picture.
  program->Keys("Tab Tab Tab Tab");

  const testing_x::WindowGeometry g = testing_x::GeometryOf(program->Window());
  const int x = g.x, y = g.y, width = g.width, height = g.height;
  Drawn drawn;
  drawn.x = x;
  drawn.y = y;
  drawn.left = g.left;
  drawn.right = g.right;
  drawn.top = g.top;
  drawn.bottom = g.bottom;
  // The client area of a fresh screenshot; empty when there is none.
  auto grab = [&]() -> Image {
    Image shot = testing_x::Screenshot();
    Image client;
    drawn.screenWidth = shot.width;
    drawn.screenHeight = shot.height;
    if (shot.width == 0 || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > shot.width ||
        y + height > shot.height)
      return client;
    client.width = width;
    client.height = height;
    for (int row = y; row < y + height; ++row) {
      client.rgb.append(shot.rgb, (static_cast<std::size_t>(row) * shot.width + x) * 3,
                        static_cast<std::size_t>(width) * 3);
    }
    return client;
  };
  // A slow program may still be painting: wait for two equal pictures.
  drawn.client = grab();
  testing_support::WaitUntil(
      [&] {
        std::this_thread::sleep_for(300ms);
        Image again = grab();
        bool same = again.rgb == drawn.client.rgb;
        drawn.client = std::move(again);
        return same;
      },
      10s);
  if (drawn.client.width == 0) {
    why = "no screenshot of the window (" + std::to_string(width) + "x" + std::to_string(height) +
          "+" + std::to_string(x) + "+" + std::to_string(y) + ")";
    return std::nullopt;
  }
  if (const char* dir = std::getenv("ZANTREL_SHOTS_DIR")) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    Shell("import -window root -crop " + std::to_string(width) + "x" + std::to_string(height) +
          "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage " +
          testing_support::ShellQuote(std::string(dir) + "/high-dpi-" + name + ".png"));
  }
  return drawn;
}

// The dark pixels (text) in a rectangle of the image, clipped to it; the box
// is relative to `origin`.
struct Ink {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Ink InkIn(const Image& image, Rect r, int originX, int originY) {
  Ink ink;
  for (int y = std::max(0, r.y); y < std::min(image.height, r.y + r.height); ++y) {
    for (int x = std::max(0, r.x); x < std::min(image.width, r.x + r.width); ++x) {
      auto [red, green, blue] = image.At(x, y);
      if (red < 100 && green < 100 && blue < 100) {
        ++ink.count;
        ink.left = std::min(ink.left, x - originX);
        ink.right = std::max(ink.right, x - originX);
        ink.top = std::min(ink.top, y - originY);
        ink.bottom = std::max(ink.bottom, y - originY);
      }
    }
  }
  return ink;
}

// A control's place at scale 1; `fromBottom`: y counts up from the client
// area's bottom edge. `clippedBelow`: at scale 1 the control cuts off the
// bottom of its text (descenders), at scale 2 less or none of it.
struct Region {
  const char* name;
  Rect r;
  bool fromBottom = false;
  bool clippedBelow = false;
};

// Glyphs hinted at two sizes differ by a pixel or two at an edge.
constexpr int kEdgeSlack = 4;
// Around a control at scale 2, how far text spilling out of it is looked for;
// less than half the gap to any neighbour.
constexpr int kSpill = 4;

// The window drawn at scale 2 is the one drawn at scale 1, doubled.
void ExpectDoubled(const Drawn& one, const Drawn& two) {
  EXPECT_NEAR(two.OuterWidth(), 2 * one.OuterWidth(), 2) << "outer width";
  EXPECT_NEAR(two.OuterHeight(), 2 * one.OuterHeight(), 2) << "outer height";
  EXPECT_NEAR(two.client.width, 2 * one.client.width, 2) << "client width";
  // A window manager that keeps its frame thin leaves the client more room
  // than twice its room at scale 1; never less.
  EXPECT_GE(two.client.height, 2 * one.client.height - 2) << "client height";
  EXPECT_NEAR(two.x - two.left, (two.screenWidth - two.OuterWidth()) / 2, 2) << "not centred";
  EXPECT_NEAR(two.y - two.top, (two.screenHeight - two.OuterHeight()) / 2, 2) << "not centred";

  const Region regions[] = {
      {"type label", {16, 14, 34, 15}},
      {"pair label", {8, 41, 42, 18}},
      {"rise label", layout::kRiseLabel},
      {"fall label", layout::kFallLabel},
      {"type combo", layout::kTypeCombo, false, true},
      {"pair edit", layout::kPairEdit},
      {"rise edit", layout::kRiseEdit},
      {"fall edit", layout::kFallEdit},
      {"button", layout::kButton},
      {"price label", layout::kPriceLabel},
      {"status part 0", {0, 22, 50, 22}, true},
      {"status part 1", {50, 22, one.client.width - 50, 22}, true},
  };
  for (const Region& region : regions) {
    SCOPED_TRACE(region.name);
    Rect r1 = region.r, r2{2 * r1.x, 2 * r1.y, 2 * r1.width, 2 * r1.height};
    if (region.fromBottom) {
      r1.y = one.client.height - r1.y;
      r2.y = two.client.height - r2.y;
    }
    const Ink a = InkIn(one.client, r1, r1.x, r1.y);
    const Ink b = InkIn(
        two.client, {r2.x - kSpill, r2.y - kSpill, r2.width + 2 * kSpill, r2.height + 2 * kSpill},
        r2.x, r2.y);
    ASSERT_GT(a.count, 0) << "no text at scale 1";
    ASSERT_GT(b.count, 0) << "no text at scale 2";
    EXPECT_NEAR(b.left, 2 * a.left, kEdgeSlack);
    EXPECT_NEAR(b.top, 2 * a.top, kEdgeSlack);
    EXPECT_NEAR(b.right, 2 * a.right, kEdgeSlack);
    if (region.clippedBelow) {
      EXPECT_GE(b.bottom, 2 * a.bottom - kEdgeSlack);
      EXPECT_LT(b.bottom, r2.height) << "out of the control";
    } else {
      EXPECT_NEAR(b.bottom, 2 * a.bottom, kEdgeSlack);
    }
    // Four times the pixels: the same glyphs, not a smaller face or a cut.
    double ratio = static_cast<double>(b.count) / a.count;
    EXPECT_GT(ratio, 2.5);
    EXPECT_LT(ratio, 6.5);
  }
}

class HighDpi : public testing::Test {
 protected:
  // One session with a window manager and the window at scale 1 in it, for
  // every case.
  static void SetUpTestSuite() {
    session_ = new XSession;
    if (!session_->ok()) return;
    std::string why;
    if (auto drawn = Draw({}, "scale-1", why)) {
      one_ = new Drawn(std::move(*drawn));
    } else {
      why_ = new std::string(why);
    }
  }
  static void TearDownTestSuite() {
    delete one_;
    delete why_;
    delete session_;
    one_ = nullptr;
    why_ = nullptr;
    session_ = nullptr;
  }
  void SetUp() override {
    ZANTREL_REQUIRE(*session_, "no X test session");
    ASSERT_NE(one_, nullptr) << "at scale 1: " << (why_ ? *why_ : "");
    setenv("DISPLAY", session_->display().c_str(), 1);
  }

  static void ExpectDoubledWith(const std::vector<std::pair<std::string, std::string>>& env,
                                const std::string& name) {
    std::string why;
    auto two = Draw(env, name, why);
    ASSERT_TRUE(two) << why;
    ExpectDoubled(*one_, *two);
  }

  static XSession* session_;
  static Drawn* one_;
  static std::string* why_;
};

XSession* HighDpi::session_ = nullptr;
Drawn* HighDpi::one_ = nullptr;
std::string* HighDpi::why_ = nullptr;

TEST_F(HighDpi, QtScaleFactor) { ExpectDoubledWith({{"QT_SCALE_FACTOR", "2"}}, "qt-scale-factor"); }

TEST_F(HighDpi, ScreenScaleFactors) {
  ExpectDoubledWith({{"QT_SCREEN_SCALE_FACTORS", "2"}}, "screen-scale-factors");
}

// A desktop at 192 dpi: set before its window manager starts, whose title bar
// grows with its font. The toolkit reads the resource only as xrdb writes it,
// with a tab after the colon.
TEST_F(HighDpi, XftDpiOfTheDesktop) {
  XSession desktop(true, "1280x1024x24", "Xft.dpi:\t192");
  ZANTREL_REQUIRE(desktop, "no X test session at 192 dpi");
  ExpectDoubledWith({}, "xft-dpi");
}

}  // namespace
