// The real program's desktop notes, against a notification service of the
// test's own on a private bus: one note per alert with the alert's texts and
// the program's icon, taken down by Stop; and with no bus, or a service that
// never answers, the alert and Stop come as quickly as ever.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/FakeExchange.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/ProgramTest.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestMain.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr auto kLong = 30s;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class ZantrelNotes : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ZANTREL_REQUIRE(bus_, "no private bus");
    fake_->SetDefault(TickerAnswer::PriceText("6.5"));
  }

  void Launch(const std::string& busAddress) {
    ASSERT_NO_FATAL_FAILURE(StartProgram({"DBUS_SESSION_BUS_ADDRESS=" + busAddress}));
  }

  // Starts at a quiet price, then lets the exchange answer `price`: the time
  // from the answer that carried it (the last one: the alert ends polling)
  // to the window seen on top.
  double AlertAt(const std::string& price) {
    fake_->SetDefault(TickerAnswer::PriceText("6.5"));
    const std::size_t before = fake_->RequestCount();
    app_->Click(layout::kButton);
    EXPECT_TRUE(fake_->WaitForRequests(before + 1, kLong)) << "no request after Start";
    fake_->SetDefault(TickerAnswer::PriceText(price));
    EXPECT_TRUE(WaitUntil([&] { return app_->Above(); }, kLong))
        << "not on top; state: " << app_->WmState();
    const auto seen = Clock::now();
    const auto requests = fake_->Requests();
    if (requests.empty()) return -1;
    return std::chrono::duration<double, std::milli>(seen - requests.back().answered).count();
  }

  // Clicks Stop: the time until the window is no longer on top.
  double Stop() {
    const auto clicked = Clock::now();
    app_->Click(layout::kButton);
    EXPECT_TRUE(WaitUntil([&] { return !app_->Above(); }, kLong)) << app_->WmState();
    return MsSince(clicked);
  }

  std::vector<NotificationService::Note> NotesWhen(
      NotificationService& service,
      const std::function<bool(const std::vector<NotificationService::Note>&)>& done) {
    std::vector<NotificationService::Note> notes;
    WaitUntil([&] { return done(notes = service.Notes()); }, kLong);
    return notes;
  }

  PrivateBus bus_;
};

TEST_F(ZantrelNotes, OneNotePerAlertWithItsTextsTakenDownByStop) {
  NotificationService service(bus_.Address());
  ASSERT_TRUE(service.ok()) << service.reason();
  ASSERT_NO_FATAL_FAILURE(Launch(bus_.Address()));
  const std::string icon = "file://" + app_->RunDir() + "/zantrel.png";  // a plain path

  struct Row {
    const char* price;
    const char8_t* summary;
    const char8_t* body;
  } rows[] = {
      {"8", u8"价格上涨提醒", u8"货币对：eos_usd\n当前价格：$8\n上涨至：7"},
      {"4.5", u8"价格下跌提醒", u8"货币对：eos_usd\n当前价格：$4.5\n下跌至：5"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.price);
    const double onTop = AlertAt(row.price);
    auto notes = NotesWhen(service, [&](auto& n) { return n.size() == i + 1; });
    ASSERT_EQ(notes.size(), i + 1);
    std::this_thread::sleep_for(2500ms);  // the flashing goes on without a second note
    notes = service.Notes();
    ASSERT_EQ(notes.size(), i + 1);
    const NotificationService::Note& note = notes.back();
    EXPECT_EQ(note.app, "zantrel");
    EXPECT_EQ(note.summary, Utf8(row.summary));
    EXPECT_EQ(note.body, Utf8(row.body));
    EXPECT_EQ(note.icon, icon);
    EXPECT_EQ(note.imagePath, icon);
    EXPECT_EQ(note.timeout, 0);
    EXPECT_EQ(note.urgency, 2u);
    EXPECT_EQ(note.closes, 0);

    const double stopped = Stop();
    notes = NotesWhen(service, [&](auto& n) { return n.back().closes > 0; });
    std::this_thread::sleep_for(1s);
    notes = service.Notes();
    for (const auto& n : notes) EXPECT_EQ(n.closes, 1) << "note " << n.id;
    EXPECT_EQ(service.StrayCloses(), 0);
    std::cout << "  with the service, price " << row.price << ": on top " << onTop
              << " ms after the request, off top " << stopped << " ms after Stop\n";
  }
}

// A note must not outlive the program: closing the window during an alert
// takes it down too, even when the window closes before the note's id has
// come back.
TEST_F(ZantrelNotes, ClosingTheWindowDuringAnAlertTakesTheNoteDown) {
  NotificationService service(bus_.Address());
  ASSERT_TRUE(service.ok()) << service.reason();
  ASSERT_NO_FATAL_FAILURE(Launch(bus_.Address()));
  AlertAt("8");
  ASSERT_EQ(NotesWhen(service, [](auto& n) { return !n.empty(); }).size(), 1u);
  app_->Keys("Escape");
  EXPECT_EQ(app_->WaitExit(kLong), 0) << "-1: still running";
  auto notes = NotesWhen(service, [](auto& n) { return n[0].closes > 0; });
  EXPECT_EQ(notes[0].closes, 1);
}

// No bus at all, or a service that owns the name and never answers: the
// alert and Stop are as quick as with a service. The stopped service, once
// it goes on, gets the note and at once its withdrawal.
TEST_F(ZantrelNotes, NoBusOrSilentServiceDelaysNothing) {
  struct Row {
    const char* name;
    bool silent;
  } rows[] = {{"no bus", false}, {"silent service", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<NotificationService> service;
    std::string address = "unix:path=/nonexistent/bus";
    if (row.silent) {
      service = std::make_unique<NotificationService>(bus_.Address());
      ASSERT_TRUE(service->ok()) << service->reason();
      service->Pause();
      address = bus_.Address();
    }
    ASSERT_NO_FATAL_FAILURE(Launch(address));
    for (int round = 0; round < 2; ++round) {
      const double onTop = AlertAt(round == 0 ? "8" : "4.5");
      // The alert goes on as ever: the log line comes.
      EXPECT_TRUE(
          WaitUntil([&] { return app_->LogBytes().find("\r\n") != std::string::npos; }, kLong));
      std::this_thread::sleep_for(1500ms);
      const double stopped = Stop();
      std::cout << "  " << row.name << ", alert " << round + 1 << ": on top " << onTop
                << " ms after the request, off top " << stopped << " ms after Stop\n";
      // Far under the bus library's 25 s call time-out that a blocking call
      // would wait.
      EXPECT_LT(onTop, 10000);
      EXPECT_LT(stopped, 10000);
    }
    if (service) {
      service->Resume();
      auto notes = NotesWhen(
          *service, [](auto& n) { return n.size() == 2 && n[0].closes > 0 && n[1].closes > 0; });
      ASSERT_EQ(notes.size(), 2u);
      EXPECT_EQ(notes[0].closes, 1);
      EXPECT_EQ(notes[1].closes, 1);
    }
    EXPECT_TRUE(app_->Running());
    app_.reset();
  }
}

}  // namespace
