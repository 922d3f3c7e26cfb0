// The window services on Qt, offscreen: property meanings, and calls made
// from worker threads (reads answered without the window thread, writes
// queued in order and read back by their worker, waits that never hang a
// stopped worker, and nothing applied of what a stopped worker still sent).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/delay/Delay.h"
#include "platform/services/Application.h"
#include "platform/sys/RunDir.h"
#include "platform/thread/Thread.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/Ui.h"
#include "tests/support/Installed.h"
#include "tests/support/Proc.h"
#include "tests/support/PumpUntil.h"

namespace {

using namespace std::chrono_literals;
using platform::kPropAllWorkspaces;
using platform::kPropAlwaysOnTop;
using platform::kPropBackColor;
using platform::kPropButtonCaption;
using platform::kPropCaption;
using platform::kPropKeepTitleActive;
using platform::kPropSelection;

// U makes QStrings to compare with the widgets; G makes text::Text values for the Ui calls.
QString U(const char* ascii) { return QString::fromUtf8(ascii); }
QString U(const char8_t* utf8) { return QString::fromUtf8(utf8); }
text::Text G(const char8_t* utf8) { return text::FromUtf8(utf8); }

// Generous: a busy machine and the sanitizers slow everything down.
template <class Fn>
bool PumpUntil(Fn done) {
  return testing_ui::PumpUntil(done, 30s);
}

// Lines that the toolkit itself writes to stderr may come with ours.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A zero timeout makes JoinThread a check that does not block, so it can be polled inside
// PumpUntil or WaitWithoutPumping.
bool Finished(platform::ThreadHandle h) { return platform::JoinThread(h, 0ms); }

// Waits for `done` without running the window thread's events.
template <class Fn>
bool WaitWithoutPumping(Fn done) {
  // Same 30 s bound as PumpUntil, but the loop only sleeps, so anything queued for the window
  // thread stays queued while it waits; tests use this to see what a worker does with no help from
  // the window thread.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// True while thread `tid` of this process sleeps in a blocking wait.
bool Asleep(pid_t tid) { return testing_support::TaskState(0, tid) == 'S'; }

QMessageBox* OpenBox() {
  // Takes the first top-level message box that is visible; a hidden one does not count, so a box
  // that was closed but not yet deleted reads as none.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

// The Application and its window "win" are built once for the whole suite and shared by every
// test, so tests that change a state such as the background colour set it back, and each SetUp
// finds the window again by name.
class QtUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the Application is constructed so the toolkit starts without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = new platform::Application;
    platform::WindowDesc desc;
    desc.name = "win";
    desc.caption = "Caption";
    desc.outerWidth = 300;
    desc.outerHeight = 200;
    // Every control shares x 10 and a 100 by 20 size; only its y differs.
    auto control = [](std::string_view name, platform::ControlKind kind, int y) {
      platform::ControlDesc c;
      c.name = name;
      c.kind = kind;
      c.x = 10;
      c.y = y;
      c.width = 100;
      c.height = 20;
      return c;
    };
    auto label = control("label", platform::ControlKind::kLabel, 10);
    auto edit = control("edit", platform::ControlKind::kEditBox, 40);
    auto combo = control("combo", platform::ControlKind::kComboBox, 70);
    combo.items = {"a", "b", "c"};
    auto button = control("button", platform::ControlKind::kPushButton, 100);
    // clicks_ is static so this lambda, which captures nothing, can count clicks.
    button.onClick = [] { ++clicks_; };
    auto thrower = control("thrower", platform::ControlKind::kPushButton, 130);
    // The throwing handler feeds FailingHandlersLeaveALine.
    thrower.onClick = [] { throw std::runtime_error("click failed"); };
    auto status = control("status", platform::ControlKind::kStatusBar, 0);
    // Two parts, indexes 0 and 1, with texts s0 and s1; the status tests write outside this range
    // to check that such writes are ignored.
    status.partWidths = {30, 40};
    status.items = {"s0", "s1"};
    desc.controls = {label, edit, combo, button, thrower, status};
    // In a static set-up an ASSERT only returns from this function; SetUp's own check then fails
    // each test if the window is missing.
    ASSERT_TRUE(app_->LoadWindow(desc));
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    window_ = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "win") window_ = w;
    }
    ASSERT_NE(window_, nullptr);
  }

  template <class T>
  T* Get(const char* name) {
    // findChild searches all descendants by object name and gives null when the name is missing or
    // the widget has another type.
    return window_->findChild<T*>(name);
  }

  // The window services that the suite's Application owns.
  static platform::Ui& WindowUi() { return app_->ui(); }

  // Static so worker lambdas that capture nothing still reach the Application through WindowUi.
  static inline platform::Application* app_ = nullptr;
  static inline std::atomic<int> clicks_{0};
  QWidget* window_ = nullptr;
};

TEST_F(QtUiTest, CaptionsAndTextsConvertAtTheBoundary) {
  struct Row {
    const char* control;
    int property;
  };
  for (Row row : {Row{"win", kPropCaption}, Row{"label", kPropCaption}, Row{"edit", kPropCaption},
                  Row{"button", kPropButtonCaption}}) {
    SCOPED_TRACE(row.control);
    // Each pair is written and read back through the Ui first; the widgets are checked after the
    // loop against the same text.
    WindowUi().SetText(row.control, row.property, G(u8"价格 1.5"));
    EXPECT_EQ(WindowUi().GetText(row.control, row.property), G(u8"价格 1.5"));
  }
  EXPECT_EQ(window_->windowTitle(), U(u8"价格 1.5"));
  EXPECT_EQ(Get<QLabel>("label")->text(), U(u8"价格 1.5"));
  EXPECT_EQ(Get<QLineEdit>("edit")->text(), U(u8"价格 1.5"));
  EXPECT_EQ(Get<QPushButton>("button")->text(), U(u8"价格 1.5"));
  // Unknown controls and properties read empty and ignore writes.
  WindowUi().SetText("nosuch", kPropCaption, "x");
  EXPECT_EQ(WindowUi().GetText("nosuch", kPropCaption), "");
  constexpr int kNoSuchProperty = 99;
  // 99 is no property, so a known control still reads empty.
  EXPECT_EQ(WindowUi().GetText("label", kNoSuchProperty), "");
}

TEST_F(QtUiTest, LabelBackgroundColour) {
  auto* label = Get<QLabel>("label");
  EXPECT_EQ(WindowUi().GetInt("label", kPropBackColor), platform::kDefaultColor);
  constexpr std::int64_t kSkyBlue = 0x00FF8040;  // red 0x40, green 0x80, blue 0xFF
  struct Row {
    std::int64_t value;
    bool filled;
    QColor colour;
  };
  // With the default colour the label stops filling its background and shows the window's own
  // palette colour.
  const QColor face = window_->palette().color(QPalette::Window);
  for (Row row :
       {Row{platform::kRed, true, QColor(255, 0, 0)},
        Row{platform::kGreen, true, QColor(0, 255, 0)},
        Row{kSkyBlue, true, QColor(0x40, 0x80, 0xFF)}, Row{platform::kDefaultColor, false, face}}) {
    SCOPED_TRACE(row.value);
    WindowUi().SetInt("label", kPropBackColor, row.value);
    EXPECT_EQ(WindowUi().GetInt("label", kPropBackColor), row.value);
    EXPECT_EQ(label->autoFillBackground(), row.filled);
    EXPECT_EQ(label->palette().color(QPalette::Window), row.colour);
  }
}

TEST_F(QtUiTest, ComboSelectionIsHeldToTheItems) {
  auto* combo = Get<QComboBox>("combo");
  struct Row {
    std::int64_t written, read;
    const char* shown;
  };
  // Rows run in order and each depends on the one before: writing 7 after 2 leaves the read at 2,
  // and writing -9 after -1 still reads -1 with no item shown.
  for (Row row : {Row{1, 1, "b"}, Row{2, 2, "c"}, Row{7, 2, "c"}, Row{0, 0, "a"}, Row{-1, -1, ""},
                  Row{-9, -1, ""}}) {
    SCOPED_TRACE(row.written);
    WindowUi().SetInt("combo", kPropSelection, row.written);
    EXPECT_EQ(WindowUi().GetInt("combo", kPropSelection), row.read);
    EXPECT_EQ(combo->currentText(), U(row.shown));
  }
  // Item indexes outside the three items, -1 or 3, read as empty text.
  for (auto [index, item] : {std::pair{-1, ""}, {0, "a"}, {2, "c"}, {3, ""}}) {
    EXPECT_EQ(WindowUi().ComboItemText("combo", index), item) << index;
  }
}

TEST_F(QtUiTest, StatusPartsFromZeroOthersIgnored) {
  auto* bar = window_->findChild<platform::StatusBar*>("status");
  ASSERT_NE(bar, nullptr);
  // Only part 1 exists among these indexes; parts 2 and -1 must leave both parts alone and the
  // count at 2.
  WindowUi().SetStatusText("status", 1, G(u8"就绪"));
  WindowUi().SetStatusText("status", 2, "x");
  WindowUi().SetStatusText("status", -1, "x");
  EXPECT_EQ(bar->PartText(0), "s0");
  EXPECT_EQ(bar->PartText(1), U(u8"就绪"));
  EXPECT_EQ(bar->PartCount(), 2);
}

TEST_F(QtUiTest, AStatusPartsTipShowsWhereThePointerRestsOnIt) {
  auto* bar = window_->findChild<platform::StatusBar*>("status");
  ASSERT_NE(bar, nullptr);
  const char8_t* tip = u8"交易所不为你所在的地区服务\nopenapi.okx.com：50051 Due to compliance";
  WindowUi().SetStatusTip("status", 1, G(tip));
  WindowUi().SetStatusTip("status", 2, "x");
  EXPECT_EQ(bar->PartTip(1), U(tip));
  EXPECT_EQ(bar->PartTip(0), "");

  // The point sits halfway between part 1's edges and halfway down the bar; a tooltip event there
  // is expected to show that part's tip.
  const auto [left, right] = bar->PartEdges(1);
  const QPoint in((left + right) / 2, bar->height() / 2);
  QHelpEvent help(QEvent::ToolTip, in, bar->mapToGlobal(in));
  QApplication::sendEvent(bar, &help);
  EXPECT_EQ(QToolTip::text(), U(tip));

  // An empty tip clears the part's tip.
  WindowUi().SetStatusTip("status", 1, "");
  EXPECT_EQ(bar->PartTip(1), "");
  // Hidden so the tooltip does not stay up into later tests.
  QToolTip::hideText();
}

TEST_F(QtUiTest, WindowStatesReadBackWithoutMovingTheWindow) {
  const QRect before = window_->geometry();
  QWindow* handle = window_->windowHandle();
  ASSERT_NE(handle, nullptr);
  for (int property : {kPropAlwaysOnTop, kPropKeepTitleActive, kPropAllWorkspaces}) {
    SCOPED_TRACE(property);
    EXPECT_EQ(WindowUi().GetInt("win", property), 0);
    // Any nonzero write is expected to read back as 1.
    WindowUi().SetInt("win", property, 5);
    EXPECT_EQ(WindowUi().GetInt("win", property), 1);
    if (property == kPropAlwaysOnTop) {
      EXPECT_TRUE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
    }
    WindowUi().SetInt("win", property, 0);
    EXPECT_EQ(WindowUi().GetInt("win", property), 0);
    EXPECT_FALSE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
  }
  // The same QWindow and geometry show the state changes were made without recreating or moving
  // the window.
  EXPECT_EQ(window_->windowHandle(), handle);  // the same native window
  EXPECT_EQ(window_->geometry(), before);
}

TEST_F(QtUiTest, WorkerWritesReachTheWindowAndReadBack) {
  // Starting from no selection makes the worker's read of 2 its own write.
  WindowUi().SetInt("combo", kPropSelection, -1);
  struct Seen {
    text::Text label, item;
    std::int64_t selection = 0, colour = 0;
    bool done = false;
  };
  // The worker holds its own copy of the shared_ptr, and the test thread reads the fields only
  // after the join.
  auto seen = std::make_shared<Seen>();
  auto worker = platform::StartThread([seen] {
    auto& ui = WindowUi();
    ui.SetText("label", kPropCaption, G(u8"来自工作线程"));
    ui.SetInt("combo", kPropSelection, 2);
    ui.SetInt("label", kPropBackColor, platform::kRed);
    ui.SetStatusText("status", 1, G(u8"正在预警..."));
    seen->label = ui.GetText("label", kPropCaption);
    seen->selection = ui.GetInt("combo", kPropSelection);
    seen->colour = ui.GetInt("label", kPropBackColor);
    seen->item = ui.ComboItemText("combo", seen->selection);
    seen->done = true;
  });
  ASSERT_NE(worker, 0u);
  // Pumping lets the window thread apply the worker's queued writes, which its later reads wait
  // for.
  ASSERT_TRUE(PumpUntil([&] { return Finished(worker); }));
  EXPECT_TRUE(seen->done);
  EXPECT_EQ(seen->label, G(u8"来自工作线程"));
  EXPECT_EQ(seen->selection, 2);
  EXPECT_EQ(seen->colour, platform::kRed);
  EXPECT_EQ(seen->item, "c");
  EXPECT_EQ(Get<QLabel>("label")->text(), U(u8"来自工作线程"));
  EXPECT_EQ(window_->findChild<platform::StatusBar*>("status")->PartText(1), U(u8"正在预警..."));
  // Restores the label colour for the later tests on the shared window.
  WindowUi().SetInt("label", kPropBackColor, platform::kDefaultColor);
}

// The window thread cannot answer while the worker reads (it waits for the
// worker without running its events): the worker still reads what the user
// changed.
TEST_F(QtUiTest, WorkerReadsWhatTheUserChangedWithoutTheWindowThread) {
  auto* edit = Get<QLineEdit>("edit");
  edit->clear();
  // The user's input is typed on the window thread before the worker starts; the worker's reads
  // must then be answered while the window thread only sleeps in WaitWithoutPumping.
  QTest::keyClicks(edit, "1.25");
  Get<QComboBox>("combo")->setCurrentIndex(1);
  window_->setWindowTitle(U(u8"新标题"));
  struct Seen {
    text::Text edit, comboText, item, title;
    std::int64_t selection = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto worker = platform::StartThread([seen] {
    auto& ui = WindowUi();
    seen->edit = ui.GetText("edit", kPropCaption);
    // Reading a combo box's caption gives the selected item's text, here "b".
    seen->comboText = ui.GetText("combo", kPropCaption);
    seen->selection = ui.GetInt("combo", kPropSelection);
    seen->item = ui.ComboItemText("combo", static_cast<int>(seen->selection));
    seen->title = ui.GetText("win", kPropCaption);
  });
  ASSERT_TRUE(WaitWithoutPumping([&] { return Finished(worker); }));
  EXPECT_EQ(seen->edit, "1.25");
  EXPECT_EQ(seen->comboText, "b");
  EXPECT_EQ(seen->selection, 1);
  EXPECT_EQ(seen->item, "b");
  EXPECT_EQ(seen->title, G(u8"新标题"));
  // The window thread reads the same.
  EXPECT_EQ(WindowUi().GetText("edit", kPropCaption), seen->edit);
  EXPECT_EQ(WindowUi().GetInt("combo", kPropSelection), seen->selection);
}

// A read right after the worker's own write waits for the write; the first
// one is made while the window thread is not running its events, so the
// worker is seen waiting with the write not yet applied.
TEST_F(QtUiTest, AWorkerReadsItsOwnWrites) {
  WindowUi().SetText("label", kPropCaption, "before");
  constexpr int kRounds = 50;
  std::atomic<pid_t> tid{0};
  std::atomic<int> mismatches{0};
  auto worker = platform::StartThread([&] {
    auto& ui = WindowUi();
    // The kernel thread id lets Asleep look up the worker's scheduling state.
    tid = gettid();
    for (int i = 0; i < kRounds; ++i) {
      ui.SetText("label", kPropCaption, std::to_string(i));
      ui.SetInt("label", kPropBackColor, i % 2 ? platform::kRed : platform::kGreen);
      if (ui.GetText("label", kPropCaption) != std::to_string(i)) ++mismatches;
      if (ui.GetInt("label", kPropBackColor) != (i % 2 ? platform::kRed : platform::kGreen)) {
        ++mismatches;
      }
    }
  });
  // The worker is seen asleep only once its first read blocks on its own queued write; the label
  // still showing "before" proves that write had not been applied yet.
  ASSERT_TRUE(WaitWithoutPumping([&] { return tid != 0 && Asleep(tid); }));
  EXPECT_EQ(Get<QLabel>("label")->text(), "before");
  // Pumping applies the writes one round at a time; over 50 rounds each read must return the write
  // just before it, and the label ends at 49.
  ASSERT_TRUE(PumpUntil([&] { return Finished(worker); }));
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(Get<QLabel>("label")->text(), QString::number(kRounds - 1));
  WindowUi().SetInt("label", kPropBackColor, platform::kDefaultColor);
}

// A caption that a label shows already is not sent again, but never past a
// write to it still on its way: the label ends with the last write. An edit
// box always takes the write, which puts its caret at the end.
TEST_F(QtUiTest, AnUnchangedCaptionIsSkippedOnlyWhenNothingIsOnItsWay) {
  WindowUi().SetText("label", kPropCaption, "same");
  WindowUi().SetText("edit", kPropCaption, "same");
  // The caret moves to 0 so a write that is applied can be told from one that is skipped.
  Get<QLineEdit>("edit")->setCursorPosition(0);
  auto worker = platform::StartThread([] {
    auto& ui = WindowUi();
    // The first "same" may be skipped, but the third follows "other" while "other" is still
    // queued; skipping it would leave the label showing "other".
    ui.SetText("label", kPropCaption, "same");
    ui.SetText("label", kPropCaption, "other");
    ui.SetText("label", kPropCaption, "same");
    ui.SetText("edit", kPropCaption, "same");
  });
  ASSERT_TRUE(WaitWithoutPumping([&] { return Finished(worker); }));
  // The edit box takes the write even though its text is unchanged, which moves the caret to 4,
  // the length of "same".
  ASSERT_TRUE(PumpUntil([&] { return Get<QLineEdit>("edit")->cursorPosition() == 4; }));
  EXPECT_EQ(Get<QLabel>("label")->text(), "same");
}

// A read of another control does not wait for the worker's writes: with
// the window thread not running its events, the worker writes the label,
// reads the edit box and is done while its write is still queued.
TEST_F(QtUiTest, AReadOfAnotherControlDoesNotWaitForWrites) {
  WindowUi().SetText("label", kPropCaption, "before");
  WindowUi().SetText("edit", kPropCaption, "7");
  auto read = std::make_shared<text::Text>();
  auto worker = platform::StartThread([read] {
    auto& ui = WindowUi();
    ui.SetText("label", kPropCaption, "after");
    ui.SetInt("label", kPropBackColor, platform::kRed);
    *read = ui.GetText("edit", kPropCaption) + ui.ComboItemText("combo", 0);
  });
  ASSERT_TRUE(WaitWithoutPumping([&] { return Finished(worker); }));
  // "7a" is the edit's text plus combo item 0, read while the worker's label writes are still
  // queued.
  EXPECT_EQ(*read, "7a");
  EXPECT_EQ(Get<QLabel>("label")->text(), "before");  // still queued
  ASSERT_TRUE(PumpUntil([&] { return Get<QLabel>("label")->text() == "after"; }));
  WindowUi().SetInt("label", kPropBackColor, platform::kDefaultColor);
}

// Each connection uses `context`, which is destroyed when the test ends, so lambdas capturing
// these local lists cannot fire afterwards.
TEST_F(QtUiTest, WritesOfOneWorkerApplyInOrder) {
  auto* edit = Get<QLineEdit>("edit");
  auto* combo = Get<QComboBox>("combo");
  edit->setText("start");
  // Starting at "start" and no selection makes the first round change both controls; each later
  // round changes both again, since the text and i % 3 differ from the round before, so the 40
  // rounds give exactly 80 signals.
  combo->setCurrentIndex(-1);
  QStringList applied, expected;
  QObject context;
  QObject::connect(edit, &QLineEdit::textChanged, &context,
                   [&](const QString& t) { applied.append("edit " + t); });
  QObject::connect(combo, &QComboBox::currentIndexChanged, &context,
                   [&](int i) { applied.append("combo " + QString::number(i)); });
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    expected.append("edit " + QString::number(i));
    expected.append("combo " + QString::number(i % 3));
  }
  auto worker = platform::StartThread([] {
    for (int i = 0; i < kRounds; ++i) {
      WindowUi().SetText("edit", kPropCaption, std::to_string(i));
      WindowUi().SetInt("combo", kPropSelection, i % 3);
    }
  });
  // Waits for both the worker's end and every signal, since the writes can still be applied after
  // the worker is done.
  ASSERT_TRUE(PumpUntil([&] { return Finished(worker) && applied.size() >= expected.size(); }));
  EXPECT_EQ(applied, expected);
}

// The worker's write is queued (its SetText has returned) while the window
// thread runs no events; the worker's end then drops it.
TEST_F(QtUiTest, AWriteQueuedByAnEndedWorkerIsDropped) {
  WindowUi().SetText("label", kPropCaption, "before");
  std::atomic<bool> queued{false};
  auto worker = platform::StartThread([&] {
    WindowUi().SetText("label", kPropCaption, "late");
    queued = true;
    // An hour-long Delay keeps the worker alive with its write queued; the join within 30 s
    // expects EndThread to break that wait.
    platform::Delay(std::chrono::hours(1), app_->clock());
  });
  ASSERT_TRUE(WaitWithoutPumping([&] { return queued.load(); }));
  platform::EndThread(worker);
  ASSERT_TRUE(platform::JoinThread(worker, 30s));
  // A few passes give the dropped write every chance to be applied if it were still queued.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(Get<QLabel>("label")->text(), "before");
  text::Text read;
  // Read from a worker as well, so the value the Ui reports to workers must also be "before" and
  // not "late".
  auto reader = platform::StartThread([&] { read = WindowUi().GetText("label", kPropCaption); });
  ASSERT_TRUE(PumpUntil([&] { return Finished(reader); }));
  EXPECT_EQ(read, "before");
}

// A worker writing without pause while the window thread runs no events
// waits for room instead of queueing without bound, and loses nothing.
TEST_F(QtUiTest, AWorkerWritingWithoutPauseWaitsForRoom) {
  // Many more writes than the window thread can take while it runs no events.
  constexpr int kWrites = 2000;
  std::atomic<pid_t> tid{0};
  std::atomic<int> made{0};
  auto worker = platform::StartThread([&] {
    tid = gettid();
    for (int i = 0; i < kWrites; ++i) {
      WindowUi().SetText("label", kPropCaption, std::to_string(i));
      ++made;
    }
  });
  // Stops when the worker either sleeps or has finished all writes; EXPECT_LT then fails if it
  // finished without ever waiting.
  ASSERT_TRUE(WaitWithoutPumping([&] { return tid != 0 && (Asleep(tid) || made == kWrites); }));
  EXPECT_LT(made, kWrites);
  ASSERT_TRUE(PumpUntil([&] { return Finished(worker); }));
  // The label ending at the last value, 1999, shows the writes made after the wait were all kept.
  EXPECT_TRUE(
      PumpUntil([&] { return Get<QLabel>("label")->text() == QString::number(kWrites - 1); }));
}

// The worker waits for `ended`, which is set only after EndThread, so every call below is made by
// an ended worker; all eight must throw ThreadEnded and change nothing.
TEST_F(QtUiTest, CallsOfAnEndedWorkerThrowAndDoNothing) {
  std::atomic<bool> started{false}, ended{false}, ran{false};
  std::atomic<int> threw{0};
  auto worker = platform::StartThread([&] {
    started = true;
    while (!ended) std::this_thread::sleep_for(1ms);
    auto attempt = [&](auto call) {
      try {
        call();
      } catch (const platform::ThreadEnded&) {
        ++threw;
      }
    };
    attempt([] { WindowUi().SetText("label", kPropCaption, "ended"); });
    attempt([] { WindowUi().SetInt("label", kPropBackColor, platform::kRed); });
    attempt([] { WindowUi().GetText("label", kPropCaption); });
    attempt([] { WindowUi().GetInt("combo", kPropSelection); });
    attempt([] { WindowUi().ComboItemText("combo", 0); });
    attempt([] { WindowUi().SetStatusText("status", 1, "ended"); });
    attempt([] { WindowUi().MessageBox("ended", platform::kMbOk, {}); });
    attempt([&] { WindowUi().RunOnWindowThread([&] { ran = true; }); });
  });
  // Baseline values written on the window thread while the worker waits.
  WindowUi().SetText("label", kPropCaption, "before");
  WindowUi().SetStatusText("status", 1, "before");
  while (!started) std::this_thread::sleep_for(1ms);
  platform::EndThread(worker);
  ended = true;
  ASSERT_TRUE(platform::JoinThread(worker, 30s));
  // Runs any queued work so a call that had slipped through would show in the checks below.
  QCoreApplication::processEvents();
  EXPECT_EQ(threw, 8);
  EXPECT_FALSE(ran);
  EXPECT_EQ(window_->findChild<platform::StatusBar*>("status")->PartText(1), "before");
  EXPECT_EQ(Get<QLabel>("label")->text(), "before");
  // A label that still does not fill its background shows the colour write did not land.
  EXPECT_EQ(Get<QLabel>("label")->autoFillBackground(), false);
  EXPECT_EQ(OpenBox(), nullptr);
}

TEST_F(QtUiTest, RunOnWindowThreadRunsThereAndWaits) {
  // On the window thread: at once, and an exception reaches the caller.
  bool ranHere = false;
  // On the window thread the work runs at once, so the flag is already set when the call returns.
  WindowUi().RunOnWindowThread([&] { ranHere = true; });
  EXPECT_TRUE(ranHere);
  EXPECT_THROW(WindowUi().RunOnWindowThread([] { throw std::runtime_error("here"); }),
               std::runtime_error);

  // From a worker: on the window thread, and the worker returns after it.
  struct Seen {
    std::thread::id ranOn;
    bool ran = false;
    bool ranBeforeReturn = false;
  };
  auto seen = std::make_shared<Seen>();
  auto worker = platform::StartThread([seen] {
    WindowUi().RunOnWindowThread([seen] {
      seen->ranOn = std::this_thread::get_id();
      seen->ran = true;
    });
    // Read right after the call returns, this shows the work finished before RunOnWindowThread
    // gave control back.
    seen->ranBeforeReturn = seen->ran;
  });
  ASSERT_TRUE(PumpUntil([&] { return Finished(worker); }));
  // The test body runs on the window thread, so its id is the one the work must report.
  EXPECT_EQ(seen->ranOn, std::this_thread::get_id());
  EXPECT_TRUE(seen->ranBeforeReturn);
}

// The worker's end comes before the work begins, while it runs (the work
// ends the worker itself), or the work fails: the worker never hangs, and
// the window thread never sees the exception.
TEST_F(QtUiTest, RunOnWindowThreadFromAWorkerThatEndsOrFails) {
  enum class Case { kEndedWhileQueued, kWorkEndsItsWorker, kWorkThrows };
  struct Row {
    const char* name;
    Case what;
    bool ran, finished, threw;
    const char* stderrHas;
  };
  // The rows expect: ended while queued, the work never runs and the worker's call throws
  // ThreadEnded; work that ends its own worker still runs to its end, yet the caller throws; work
  // that throws is reported on stderr and the worker's call returns normally.
  const Row rows[] = {
      {"ended while queued", Case::kEndedWhileQueued, false, false, true, ""},
      {"work ends its worker", Case::kWorkEndsItsWorker, true, true, true, ""},
      {"work throws", Case::kWorkThrows, true, false, false,
       "window thread ended by an exception: broken\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<pid_t> tid{0};
    std::atomic<platform::ThreadHandle> self{0};
    std::atomic<bool> ran{false}, finished{false}, returned{false}, threw{false};
    // The case is copied into the work; the flags are captured by reference and set on the window
    // thread.
    auto work = [&, what = row.what] {
      ran = true;
      if (what == Case::kWorkEndsItsWorker) platform::EndThread(self);
      if (what == Case::kWorkThrows) throw std::runtime_error("broken");
      finished = true;
    };
    testing::internal::CaptureStderr();
    auto worker = platform::StartThread([&] {
      // Set before the call so work that ends its own worker knows which handle to end.
      self = platform::CurrentThread();
      tid = gettid();
      try {
        WindowUi().RunOnWindowThread(work);
        returned = true;
      } catch (const platform::ThreadEnded&) {
        threw = true;
        // Rethrown after it is recorded so ThreadEnded still ends the worker.
        throw;
      }
    });
    if (row.what == Case::kEndedWhileQueued) {
      // Only this case ends the worker from outside, and only once it sleeps inside the call with
      // its work still queued, because the window thread runs no events here.
      ASSERT_TRUE(WaitWithoutPumping([&] { return tid != 0 && Asleep(tid); }));
      platform::EndThread(worker);
    }
    EXPECT_TRUE(PumpUntil([&] { return Finished(worker); }));
    // One more pass runs any work still queued, so `ran` would turn true if a dropped work ran
    // anyway.
    QCoreApplication::processEvents();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, row.ran);
    EXPECT_EQ(finished, row.finished);
    EXPECT_EQ(threw, row.threw);
    EXPECT_EQ(returned, !row.threw);
    // With no line expected, stderr must carry none of the program's own prefixed lines; lines
    // from the toolkit may still appear.
    EXPECT_TRUE(*row.stderrHas ? Has(err, row.stderrHas) : !Has(err, "zantrel:")) << err;
  }
}

TEST_F(QtUiTest, FailingHandlersLeaveALine) {
  testing::internal::CaptureStderr();
  // The handler's exception is caught and written to stderr, not passed on through the click.
  QTest::mouseClick(Get<QPushButton>("thrower"), Qt::LeftButton);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      Has(err, "zantrel: the click handler of thrower ended by an exception: click failed\n"))
      << err;

  platform::WindowDesc desc;
  desc.name = "setupwin";
  desc.outerWidth = 100;
  desc.outerHeight = 100;
  desc.onCreated = [] { throw 7; };
  testing::internal::CaptureStderr();
  // A set-up that throws, even a non-standard exception, is reported and LoadWindow still returns
  // true.
  EXPECT_TRUE(app_->LoadWindow(desc));
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Has(
      err, "zantrel: the window's set-up ended by an exception: an exception of unknown type\n"))
      << err;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Closed so the extra window does not linger among the top-level widgets that later tests
    // search.
    if (w->objectName() == "setupwin") w->close();
  }
}

TEST_F(QtUiTest, WorkerMessageBoxAnsweredByTheUser) {
  std::atomic<int> result{0};
  // A MessageBox with only a text gives a title and no icon by default; the worker blocks until
  // the user answers.
  auto worker =
      platform::StartThread([&] { result = WindowUi().MessageBox(G(u8"货币对填写错误！")); });
  QMessageBox* box = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (box = OpenBox()) != nullptr; }));
  EXPECT_EQ(box->windowTitle(), U(u8"信息："));
  EXPECT_EQ(box->text(), U(u8"货币对填写错误！"));
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  box->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(PumpUntil([&] { return Finished(worker); }));
  // Clicking OK makes the worker's call return kIdOk.
  EXPECT_EQ(result, platform::kIdOk);
  EXPECT_TRUE(PumpUntil([] { return OpenBox() == nullptr; }));
}

TEST_F(QtUiTest, WorkerMessageBoxKeepsTheWindowResponsiveAndGoesWithItsWorker) {
  std::atomic<bool> returned{false};
  auto worker = platform::StartThread([&] {
    WindowUi().MessageBox("box", platform::kMbIconInformation, G(u8"标题"));
    returned = true;
  });
  QMessageBox* box = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (box = OpenBox()) != nullptr; }));
  EXPECT_EQ(box->windowTitle(), U(u8"标题"));
  // The box is not modal, so it blocks no window while it waits for its worker.
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // The window still takes clicks, and another worker is still served.
  int before = clicks_;
  QTest::mouseClick(Get<QPushButton>("button"), Qt::LeftButton);
  EXPECT_EQ(clicks_, before + 1);
  auto other = platform::StartThread([] { WindowUi().SetText("edit", kPropCaption, "served"); });
  ASSERT_TRUE(PumpUntil([&] { return Finished(other); }));
  EXPECT_TRUE(PumpUntil([&] { return Get<QLineEdit>("edit")->text() == "served"; }));

  // Ending the worker is expected to close its box without the call ever returning.
  platform::EndThread(worker);
  EXPECT_TRUE(platform::JoinThread(worker, 30s));
  EXPECT_FALSE(returned);
  EXPECT_TRUE(PumpUntil([] { return OpenBox() == nullptr; }));
}

// Not a check: prints what a worker's calls cost while the window thread runs
// its event loop, as the program does. A round is one poll's worth of calls:
// five reads, two writes, then a short sleep in place of the poll's wait.
TEST_F(QtUiTest, PrintsWorkerCallTimings) {
  constexpr int kRounds = 500;
  std::vector<double> reads, writes;
  // A real event loop serves the worker as the program would, rather than the test pumping events.
  QEventLoop loop;
  auto micros = [](auto d) { return std::chrono::duration<double, std::micro>(d).count(); };
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    // For an even count this takes the upper of the two middle values: 500 samples give index 250.
    return v[v.size() / 2];
  };
  auto usage = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
  };
  const rusage before = usage();
  const auto start = std::chrono::steady_clock::now();
  auto worker = platform::StartThread([&] {
    using Clock = std::chrono::steady_clock;
    auto& ui = WindowUi();
    for (int i = 0; i < kRounds; ++i) {
      auto t0 = Clock::now();
      ui.GetText("edit", platform::kPropCaption);
      auto t1 = Clock::now();
      int selected = static_cast<int>(ui.GetInt("combo", platform::kPropSelection));
      ui.ComboItemText("combo", selected);
      ui.GetText("label", platform::kPropCaption);
      ui.GetInt("label", platform::kPropBackColor);
      auto t2 = Clock::now();
      ui.SetText("label", platform::kPropCaption, std::to_string(i));
      auto t3 = Clock::now();
      ui.SetStatusText("status", 1, std::to_string(i));
      reads.push_back(micros(t1 - t0));
      // Both vectors are written only by the worker, and read only after the join.
      writes.push_back(micros(t3 - t2));
      std::this_thread::sleep_for(1ms);
    }
    // Quitting from the window thread makes loop.exec return once the last round is done.
    ui.RunOnWindowThread([&] { loop.quit(); });
  });
  loop.exec();
  ASSERT_TRUE(platform::JoinThread(worker, 30s));
  const rusage after = usage();
  auto cpu = [](const rusage& u) {
    // CPU time in microseconds: user plus system seconds times one million, plus their microsecond
    // parts.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  // Counts voluntary and involuntary context switches of the whole process, not only the worker's.
  const double switches =
      static_cast<double>(after.ru_nvcsw - before.ru_nvcsw + after.ru_nivcsw - before.ru_nivcsw);
  std::printf(
      "worker GetText median %.1f us, SetText median %.1f us; per round: %.1f us CPU, %.1f "
      "context switches, %.2f ms wall (%d rounds)\n",
      median(reads), median(writes), (cpu(after) - cpu(before)) / kRounds, switches / kRounds,
      micros(std::chrono::steady_clock::now() - start) / 1000 / kRounds, kRounds);
}

}  // namespace

namespace {

// Ending the program while a worker still writes to the window: the worker
// is stopped and joined before the toolkit goes, and the run directory was
// the current directory all along.
TEST(ApplicationLifetime, EntersTheRunDirectoryAndJoinsWorkersAtExit) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string runDir = testing::TempDir() + "zantrel-rundir";
  std::filesystem::create_directories(runDir);
  std::unique_ptr<platform::Application> app;
  {
    // The run directory is installed only around construction; the check after the scope shows the
    // Application made it the current directory.
    testing_support::InstalledRunDirectory installed(runDir);
    app = std::make_unique<platform::Application>();
  }
  // canonical resolves the temp path the same way current_path reports it, so the two compare
  // equal.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(runDir));

  platform::WindowDesc desc;
  desc.name = "exitwin";
  desc.outerWidth = 100;
  desc.outerHeight = 100;
  platform::ControlDesc label;
  label.name = "exitlabel";
  label.kind = platform::ControlKind::kLabel;
  desc.controls = {label};
  ASSERT_TRUE(app->LoadWindow(desc));
  platform::Ui& ui = app->ui();
  std::atomic<int> writes{0};
  auto worker = platform::StartThread([&] {
    // The loop never calls CheckEnd, so only the Ui call can end it once the Application goes.
    for (int n = 0;; ++n) {
      ui.SetText("exitlabel", platform::kPropCaption, std::to_string(n));
      ++writes;
    }
  });
  // More than 20 writes shows the worker is in the middle of its stream when the Application is
  // destroyed.
  ASSERT_TRUE(PumpUntil([&] { return writes > 20; }));
  app.reset();
  // A zero-timeout join succeeding shows the Application's destruction had already stopped and
  // joined the worker.
  EXPECT_TRUE(platform::JoinThread(worker, 0ms));
}

}  // namespace
