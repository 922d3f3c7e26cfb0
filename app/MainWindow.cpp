/*
 * Builds the main window's description as a table of control descriptors, binds the start/stop
 * click and the created event to the shared monitor context, and sets the window's opening state.
 * MainWindowDescription runs first; the created handler it installs then clears the alert flag,
 * selects the quarter market and shows the welcome box. Both handlers capture the context by
 * reference.
 */
#include "app/MainWindow.h"

#include "app/StartStop.h"
#include "app/Texts.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "monitor/Texts.h"
#include "platform/ui/Ui.h"

namespace app {
namespace {

namespace controls = monitor::controls;

using platform::ControlKind;

text::Text T(std::string_view gbk) { return text::Text(gbk); }

// Fills only the name, kind, geometry and text; an omitted content gives an empty text, and every
// other field keeps its default for the caller to set.
platform::ControlDesc Control(std::string_view name, ControlKind kind, int x, int y, int width,
                              int height, std::string_view content = {}) {
  platform::ControlDesc c;
  c.name = name;
  c.kind = kind;
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.text = T(content);
  return c;
}

// The market selected at start-up: "quarter".
constexpr int kQuarterIndex = 3;

}  // namespace

platform::WindowDesc MainWindowDescription(const monitor::Context& context) {
  platform::WindowDesc w;
  w.name = controls::主窗口;
  w.caption = T(gbk::kMainCaption);
  w.outerWidth = 335;
  w.outerHeight = 173;
  // The controls reach x 322 and y 116, the status bar docks below them: the
  // room xfwm4's thick frame leaves. Weston states its shadow as frame too
  // (38, 38, 59, 38), which would cut the Start button off.
  w.minClientWidth = 325;
  w.minClientHeight = 139;
  w.fixedSize = true;
  w.minimizeButton = true;
  w.maximizeButton = false;
  w.escapeCloses = true;
  w.iconFile = "zantrel.png";

  using C = platform::ControlDesc;
  C browser =
      Control(controls::超文本浏览框1, ControlKind::kBrowser, 528, 80, 80, 40, "zantrel.html");
  C price = Control(controls::标签_实时价格, ControlKind::kLabel, 145, 8, 177, 46, gbk::kPriceNull);
  price.fontPixels = 29;
  price.bold = true;
  C type = Control(controls::组合框_类型, ControlKind::kComboBox, 63, 9, 74, 20);
  // The item order fixes the selection indexes: spot 0, this week 1, next week 2, quarter 3, which
  // is what kQuarterIndex picks.
  type.items = {T(monitor::gbk::kSpot), T(gbk::kThisWeekItem), T(gbk::kNextWeekItem),
                T(gbk::kQuarterItem)};
  C typeLabel = Control(controls::标签2, ControlKind::kLabel, 16, 14, 34, 15, gbk::kTypeLabel);
  C status = Control(controls::状态条1, ControlKind::kStatusBar, 0, 0, 0, 0);
  status.items = {T(gbk::kStatusLabel), T(gbk::kReady)};
  status.partWidths = {50, 290};
  C button = Control(controls::按钮1, ControlKind::kPushButton, 142, 65, 180, 50, gbk::kStart);
  // The context is captured by reference, so it must outlive the window and every click on it.
  button.onClick = [&context] { OnStartStopClicked(context); };
  C fallLabel =
      Control(controls::标签_下跌至, ControlKind::kLabel, 8, 98, 42, 18, gbk::kFallToLabel);
  C fallEdit =
      Control(controls::编辑框_下跌至, ControlKind::kEditBox, 64, 93, 72, 23, gbk::kDefaultFallTo);
  C riseLabel =
      Control(controls::标签_上涨至, ControlKind::kLabel, 8, 70, 42, 18, gbk::kRiseToLabel);
  C riseEdit =
      Control(controls::编辑框_上涨至, ControlKind::kEditBox, 64, 65, 72, 23, gbk::kDefaultRiseTo);
  C pairEdit =
      Control(controls::编辑框_货币对, ControlKind::kEditBox, 64, 36, 72, 23, gbk::kDefaultPair);
  C pairLabel = Control(controls::标签1, ControlKind::kLabel, 8, 41, 42, 18, gbk::kPairLabel);
  w.controls = {browser,   price,    type,      typeLabel, status,   button,
                fallLabel, fallEdit, riseLabel, riseEdit,  pairEdit, pairLabel};
  // Only the market box, the three edit boxes and the button take the focus by Tab; labels, price,
  // browser and status bar are left out.
  w.tabOrder = {controls::组合框_类型, controls::编辑框_货币对, controls::编辑框_上涨至,
                controls::编辑框_下跌至, controls::按钮1};
  w.onCreated = [&context] { OnMainWindowCreated(context); };
  return w;
}

void OnMainWindowCreated(const monitor::Context& context) {
  // Cleared as Stop clears it, so the window opens in its quiet state.
  monitor::AlertFlag = 0;
  platform::Ui& ui = context.ui;
  ui.SetInt(controls::组合框_类型, platform::kPropSelection, kQuarterIndex);
  text::Text welcome = T(gbk::kWelcomeLine1);
  // The three lines are joined with CR LF into one message text.
  welcome += gbk::kLineBreak;
  welcome += gbk::kWelcomeLine2;
  welcome += gbk::kLineBreak;
  welcome += gbk::kWelcomeLine3;
  ui.MessageBox(welcome, platform::kMbIconInformation, gbk::kWelcomeTitle);
}

}  // namespace app
