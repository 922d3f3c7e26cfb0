// Start and stop on the real window (Qt, offscreen) with a worker that gets
// its answers from a script and its seconds from a fake clock: the button
// starts and stops the worker, the price shows, and a Stop at any instant of
// an alert leaves the window quiet, whatever the worker still had queued.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <random>

#include "app/MainWindow.h"
#include "app/StartStop.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "platform/services/Application.h"
#include "platform/sys/RunDir.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeNotifier.h"
#include "tests/support/FakeSound.h"
#include "tests/support/FakeTicker.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using testing_support::FakeNotifier;
using testing_support::FakeSound;
using testing_support::FakeTicker;
using testing_support::V1TickerBody;
using testing_ui::PumpUntil;
namespace controls = monitor::controls;

// Builds a QString from UTF-8 bytes using the view's explicit length, so the bytes need not be
// NUL-terminated; the control names and captions here are UTF-8.
QString U(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
QString U(std::u8string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

class StartStopQt : public ::testing::Test {
 protected:
  // One application, context and window serve the whole suite; each test only replaces the fake
  // ticker and leaves the worker stopped.
  static void SetUpTestSuite() {
    // Must be set before the Application is made, so that Qt picks the offscreen platform and no
    // display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = new platform::Application;
    // The ticker callback reads ticker_ at call time, so SetUp can swap in a new FakeTicker for
    // each test without rebuilding the context.
    context_ =
        new monitor::Context{app_->ui(),
                             sound_,
                             clock_,
                             platform::FromFsPath(dir_.Path()),
                             [](const monitor::TickerRequest& r) { return ticker_->Fetch(r); },
                             {},
                             platform::StartThread,
                             notifier_,
                             app_->environment(),
                             app_->console()};
    context_->startStop = [] { app::OnStartStopClicked(*context_); };
    // The welcome box: answered as soon as it shows.
    auto* answer = new QTimer;
    // Polls every 5 ms for a modal box; once one shows it clicks Ok and deletes itself, so boxes
    // that come up later are left for the tests to answer.
    QObject::connect(answer, &QTimer::timeout, [answer] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->button(QMessageBox::Ok)->click();
        answer->deleteLater();
      }
    });
    answer->start(5);
    // The timer is already running here, so it is polling when the welcome box shows during
    // loading.
    ASSERT_TRUE(app_->LoadWindow(app::MainWindowDescription(*context_)));
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete context_;
    context_ = nullptr;
  }
  void SetUp() override {
    // A fresh ticker per test keeps queued answers and recorded URLs from leaking into the next
    // test.
    ticker_ = std::make_unique<FakeTicker>();
    // The window is found by object name among the top-level widgets; it is the same window in
    // every test.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == U(controls::主窗口)) window_ = w;
    }
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // If the caption is not Start, a click stops the worker so that the next test begins idle.
    if (Button()->text() != U(u8"启动")) Button()->click();
    // A zero wait makes JoinThread a poll; PumpUntil keeps the event loop turning meanwhile, so
    // the worker's posted UI updates can be delivered.
    ASSERT_TRUE(PumpUntil([] { return platform::JoinThread(monitor::WorkerThread, 0ms); }, 20s));
    // The always-false predicate just pumps events for 50 ms.
    PumpUntil([] { return false; }, 50ms);  // what the ended worker had queued
  }

  template <class T>
  T* Get(std::string_view name) {
    return window_->findChild<T*>(U(name));
  }
  QPushButton* Button() { return Get<QPushButton>(controls::按钮1); }
  QString Price() { return Get<QLabel>(controls::标签_实时价格)->text(); }
  // The on-top state is read from the native window's flags, not from the widget.
  bool OnTop() { return window_->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); }
  std::int64_t Colour(std::string_view label) {
    // The colour is read through the platform UI layer's property, not from Qt's palette.
    return app_->ui().GetInt(label, platform::kPropBackColor);
  }
  // The idle state every Stop must leave: Start caption, not on top, silent, no note, alert flag
  // cleared, and each alert label back to the default colour with no filled background.
  void ExpectQuiet() {
    EXPECT_EQ(Button()->text(), U(u8"启动"));
    EXPECT_FALSE(OnTop());
    EXPECT_FALSE(sound_.Playing());
    EXPECT_FALSE(notifier_.Up());
    EXPECT_EQ(monitor::AlertFlag, 0);
    for (std::string_view label :
         {std::string_view(controls::标签_下跌至), std::string_view(controls::标签_上涨至),
          std::string_view(controls::标签_实时价格)}) {
      EXPECT_EQ(Colour(label), platform::kDefaultColor) << label;
      EXPECT_FALSE(Get<QLabel>(label)->autoFillBackground()) << label;
    }
  }

  static inline platform::Application* app_ = nullptr;
  static inline monitor::Context* context_ = nullptr;
  static inline FakeSound sound_;
  static inline FakeNotifier notifier_;
  static inline FakeClock clock_{text::DateTime{2024, 3, 5, 9, 7, 5}};
  static inline TempDir dir_;
  static inline std::unique_ptr<FakeTicker> ticker_;
  QWidget* window_ = nullptr;
};

TEST_F(StartStopQt, TheButtonStartsAndStopsAWorkerThatShowsThePrice) {
  ticker_->SetDefault(V1TickerBody("\"6.5\""));
  Button()->click();
  EXPECT_EQ(Button()->text(), U(u8"停止"));
  // The worker delivers the price asynchronously, so the test pumps until the label changes.
  ASSERT_TRUE(PumpUntil([&] { return Price() == U("$6.5"); }, 20s));
  EXPECT_EQ(window_->windowTitle(), U(u8"预警窗口 $6.5"));
  EXPECT_EQ(ticker_->Urls().front(),
            "https://www.okex.com/api/v1/future_ticker.do?contract_type=quarter&symbol=eos_usd");
  // The handle is kept before Stop because WorkerThread is global and the next Start would replace
  // it.
  const platform::ThreadHandle worker = monitor::WorkerThread;
  Button()->click();
  ASSERT_TRUE(PumpUntil([&] { return platform::JoinThread(worker, 0ms); }, 20s));
  ExpectQuiet();
  // Stop resets the colours but leaves the last price shown.
  EXPECT_EQ(Price(), U("$6.5"));
}

TEST_F(StartStopQt, RejectedPairShowsTheBoxThenTheWindowIsIdle) {
  // Only one answer is queued; the single recorded URL checked below shows that the worker stopped
  // after the rejection.
  ticker_->Queue(R"({"error_code":1007})");
  Button()->click();
  QMessageBox* box = nullptr;
  // The auto-answer timer ended with the welcome box, so this box stays up until the test clicks
  // it.
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        }
        return box != nullptr;
      },
      20s));
  EXPECT_EQ(box->text(), U(u8"货币对填写错误！"));
  EXPECT_EQ(box->windowTitle(), U(u8"信息："));
  const platform::ThreadHandle worker = monitor::WorkerThread;
  // Clicking Ok lets the worker end by itself; the window should then be idle without a Stop
  // click.
  box->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(PumpUntil([&] { return platform::JoinThread(worker, 0ms); }, 20s));
  ExpectQuiet();
  EXPECT_EQ(ticker_->Urls().size(), 1u);
}

// Stop at random instants of an alert while the seconds run: whatever the
// worker had sent that was not applied yet is dropped.
TEST_F(StartStopQt, StopAtRandomInstantsOfAnAlertLeavesTheWindowQuiet) {
  // A fixed seed keeps the stop instants the same from run to run.
  std::mt19937 random(1212);
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE(run);
    // Alternates between the two answers, so consecutive runs alert on different prices.
    ticker_->SetDefault(V1TickerBody(run % 2 ? "\"8\"" : "\"4\""));
    Button()->click();
    // Waiting for the sound makes sure the alert has begun before the clock starts running.
    ASSERT_TRUE(PumpUntil([] { return sound_.Playing(); }, 20s));
    std::atomic<bool> done{false};
    // A second thread advances the fake clock every 200 µs, so the worker's timed steps race with
    // the Stop click.
    std::thread seconds([&] {
      while (!done) {
        clock_.Advance(1s);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Pumps for 0 to 29 ms (random() % 30), so Stop lands at a different point of the alert in
    // each run.
    PumpUntil([] { return false; }, std::chrono::milliseconds(random() % 30));
    const platform::ThreadHandle worker = monitor::WorkerThread;
    Button()->click();
    // The clock thread is stopped only after the click, so time is still moving while Stop is
    // handled.
    done = true;
    seconds.join();
    ASSERT_TRUE(PumpUntil([&] { return platform::JoinThread(worker, 0ms); }, 20s));
    // The extra 20 ms pump applies anything the ended worker had queued before the quiet state is
    // checked.
    PumpUntil([] { return false; }, 20ms);
    ExpectQuiet();
  }
}

}  // namespace
