// Desktop notes through the D-Bus notifier, against a notification service of
// the test's own on a private bus: what the service gets, that Withdraw takes
// the note down whenever the id comes, and that no bus or a service that
// never answers costs the caller nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "platform/notify/DBusNotifier.h"
#include "platform/sys/RunDir.h"
#include "platform/thread/Thread.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMain.h"
#include "tests/support/Utf8.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NotificationService;
using testing_support::PrivateBus;
using testing_support::Utf8;
using testing_ui::PumpUntil;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Lets the window thread's events run for a while, so that whatever was
// going to reach the service has.
void Settle(std::chrono::milliseconds how_long = 500ms) {
  PumpUntil([] { return false; }, how_long);
}

// The window thread's toolkit for the whole run: the notifier does its
// talking to the bus in this thread's event loop.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
  void TearDown() override {
    EXPECT_EQ(platform::EndAllThreads(10s), 0);
    app_.reset();
  }

 private:
  int argc_ = 1;
  char arg0_[16] = "notifier_test";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};
[[maybe_unused]] auto* const gQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class DBusNotes : public ::testing::Test {
 public:  // rows of a table work on the fixture
  void SetUp() override {
    ZANTREL_REQUIRE(bus_, "no private bus");
    ASSERT_TRUE(service_.ok()) << service_.reason();
    notifier_ = platform::MakeDBusNotifier(bus_.Address());
  }
  void TearDown() override {
    if (service_.ok()) service_.Resume();
    notifier_.reset();
  }

  std::vector<NotificationService::Note> NotesWhen(
      const std::function<bool(const std::vector<NotificationService::Note>&)>& done) {
    std::vector<NotificationService::Note> notes;
    PumpUntil([&] { return done(notes = service_.Notes()); }, 20s);
    return notes;
  }

  PrivateBus bus_;
  NotificationService service_{bus_.Address()};
  std::unique_ptr<platform::Notifier> notifier_;
};

TEST_F(DBusNotes, OneNoteWithTheTextsAndTheIconClosedOnWithdraw) {
  // A run directory with a space and characters beyond ASCII: the icon goes
  // as an escaped file:// URI. The body's markup characters come out as text.
  TempDir dir;
  const std::string runDir = dir / Utf8(u8"运行 目录");
  std::filesystem::create_directory(runDir);
  const text::Text icon = platform::FromFsPath(runDir + "/zantrel.png");
  notifier_->Show(text::FromUtf8(u8"价格上涨提醒"),
                  text::FromUtf8(u8"货币对：a<b>&c\n当前价格：$8\n上涨至：7"), icon);

  auto notes = NotesWhen([](auto& n) { return !n.empty(); });
  ASSERT_EQ(notes.size(), 1u);
  const NotificationService::Note& note = notes[0];
  EXPECT_EQ(note.app, "zantrel");
  EXPECT_EQ(note.replaces, 0u);
  EXPECT_EQ(note.summary, Utf8(u8"价格上涨提醒"));
  EXPECT_EQ(note.body, Utf8(u8"货币对：a&lt;b&gt;&amp;c\n当前价格：$8\n上涨至：7"));
  const std::string uri =
      "file://" + dir.Path() + "/%E8%BF%90%E8%A1%8C%20%E7%9B%AE%E5%BD%95/zantrel.png";
  EXPECT_EQ(note.icon, uri);
  EXPECT_EQ(note.imagePath, uri);
  EXPECT_EQ(note.timeout, 0);
  EXPECT_EQ(note.urgency, 2u);
  EXPECT_EQ(note.closes, 0);

  notifier_->Withdraw();
  notes = NotesWhen([](auto& n) { return n.size() == 1 && n[0].closes > 0; });
  Settle();
  notes = service_.Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].closes, 1);
  EXPECT_EQ(service_.StrayCloses(), 0);

  // Withdrawing again, with nothing up, sends nothing.
  notifier_->Withdraw();
  Settle(200ms);
  EXPECT_EQ(service_.Notes()[0].closes, 1);
}

// Stop can come at any point of a note's way to the desktop; whatever the
// point, no note stays up and nothing closes twice.
TEST_F(DBusNotes, WithdrawAtEveryPointOfTheWay) {
  struct Row {
    const char* name;
    std::function<void(DBusNotes&)> run;
    std::size_t notes;  // what reached the service
  } rows[] = {
      {"before the window thread took it",
       [](DBusNotes& t) {
         t.notifier_->Show("title", "body", {});
         t.notifier_->Withdraw();
       },
       0},
      {"from a worker, before the window thread took it",
       [](DBusNotes& t) {
         platform::ThreadHandle h = platform::StartThread([&t] {
           t.notifier_->Show("title", "body", {});
           t.notifier_->Withdraw();
         });
         ASSERT_TRUE(platform::JoinThread(h, 10s));
       },
       0},
      {"after the id came",
       [](DBusNotes& t) {
         t.notifier_->Show("title", "body", {});
         PumpUntil([&t] { return !t.service_.Notes().empty(); }, 20s);
         Settle(200ms);  // the reply on its way back
         t.notifier_->Withdraw();
       },
       1},
      // The note before this row has made the connection; the call now
      // waits on the stopped service until it resumes.
      {"while the service does not answer, so before the id came",
       [](DBusNotes& t) {
         t.service_.Pause();
         t.notifier_->Show("title", "body", {});
         Settle(500ms);
         t.notifier_->Withdraw();
         Settle(300ms);
         t.service_.Resume();
       },
       1},
      // The program ends with the id on its way: no handler of the window
      // thread runs any more, and the note must not stay up.
      {"the notifier goes before the id came",
       [](DBusNotes& t) {
         t.service_.Pause();
         t.notifier_->Show("title", "body", {});
         Settle(500ms);
         t.service_.Resume();
         t.notifier_ = platform::MakeDBusNotifier(t.bus_.Address());  // the old one goes
       },
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = service_.Notes().size();
    row.run(*this);
    auto notes = NotesWhen([&](auto& n) {
      return n.size() >= before + row.notes && (row.notes == 0 || n.back().closes > 0);
    });
    Settle();
    notes = service_.Notes();
    ASSERT_EQ(notes.size(), before + row.notes);
    for (const auto& n : notes) EXPECT_EQ(n.closes, 1) << "note " << n.id;
    EXPECT_EQ(service_.StrayCloses(), 0);
  }
}

TEST_F(DBusNotes, ANewNoteTakesDownTheOneBefore) {
  notifier_->Show("first", "body", {});
  NotesWhen([](auto& n) { return !n.empty(); });
  Settle(200ms);
  notifier_->Show("second", "body", {});
  auto notes = NotesWhen([](auto& n) { return n.size() == 2 && n[0].closes > 0; });
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].summary, "first");
  EXPECT_EQ(notes[0].closes, 1);
  EXPECT_EQ(notes[1].summary, "second");
  EXPECT_EQ(notes[1].closes, 0);
}

// Show on a worker whose end was requested shows nothing and ends it, like
// every platform call of an ended worker.
TEST_F(DBusNotes, EndedWorkerShowsNothing) {
  std::atomic<bool> ended{false};
  platform::ThreadHandle h = platform::StartThread([&] {
    try {
      platform::EndThread(platform::CurrentThread());
    } catch (platform::ThreadEnded&) {
      try {
        notifier_->Show("title", "body", {});
      } catch (platform::ThreadEnded&) {
        ended = true;
      }
    }
  });
  ASSERT_TRUE(platform::JoinThread(h, 10s));
  EXPECT_TRUE(ended);
  Settle();
  EXPECT_TRUE(service_.Notes().empty());
}

// No bus, or a service that owns the name and never answers: Show and
// Withdraw return at once and the window thread's loop keeps turning.
TEST(NotesWithoutDesktop, NeverHoldUpTheCallerOrTheWindowThread) {
  PrivateBus bus;
  std::unique_ptr<NotificationService> silent;
  if (bus.ok()) {
    silent = std::make_unique<NotificationService>(bus.Address());
    ASSERT_TRUE(silent->ok()) << silent->reason();
    silent->Pause();
  } else {
    if (bus.missing()) {
      testing_support::SkipPart("the silent service row: " + bus.reason());
    } else {
      ADD_FAILURE() << "no private bus: " << bus.reason();
    }
  }
  TempDir dir;
  struct Row {
    std::string name, address;
  };
  std::vector<Row> rows = {{"no bus", "unix:path=" + (dir / "no-such-bus")}};
  if (silent) rows.push_back({"silent service", bus.Address()});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto notifier = platform::MakeDBusNotifier(row.address);
    for (int round = 0; round < 2; ++round) {  // the second one tries the bus again
      auto t0 = Clock::now();
      notifier->Show("title", "body", {});
      const double show = MsSince(t0);
      // The loop turns: each pass of the pump is short.
      double longestPass = 0;
      for (auto until = Clock::now() + 1s; Clock::now() < until;) {
        auto p0 = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        longestPass = std::max(longestPass, MsSince(p0));
        std::this_thread::sleep_for(1ms);
      }
      t0 = Clock::now();
      notifier->Withdraw();
      const double withdraw = MsSince(t0);
      std::cout << "  " << row.name << ", round " << round << ": Show " << show << " ms, Withdraw "
                << withdraw << " ms, longest event pass " << longestPass << " ms\n";
      // Generous bounds, far under the bus library's 25 s call time-out that
      // a blocking call would wait.
      EXPECT_LT(show, 2000);
      EXPECT_LT(withdraw, 2000);
      EXPECT_LT(longestPass, 2000);
    }
  }
  if (silent) {
    silent->Resume();
    Settle();
  }
}

}  // namespace
