// The alert: its steps in order, the alert log's lines, and the flashing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "monitor/Alert.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "platform/files/FileFaults.h"
#include "platform/files/Files.h"
#include "platform/sys/RunDir.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FileFaults.h"
#include "tests/support/MonitorWorld.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

using namespace platform;
using namespace monitor;
using testing_support::MonitorWorld;
using testing_support::Utf8;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::FakeClock;
using testing_support::FakeSound;
using testing_support::FakeUi;
using testing_support::FileFaultKind;
using testing_support::FileFaults;
using text::FromUtf8;
using Write = FakeUi::Write;

namespace testing_support {
// gtest finds this printer by argument-dependent lookup in the type's namespace, so a failing
// comparison of Write lists shows each write. The text is turned back into UTF-8 because it is
// held in the program's own encoding.
void PrintTo(const FakeUi::Write& w, std::ostream* os) {
  *os << "{" << w.control << " #" << w.property << " part " << w.part << " \""
      << text::ToUtf8(w.text) << "\" " << w.value << "}";
}
}  // namespace testing_support

namespace {

// "货币对：eos_usd----类型：币币交易----当前价格：$33.15----上涨至：40----下跌至：30----"
// "2024年3月5日9时7分5秒" in GBK, spelt out byte by byte.
const std::string kLine =
    "\xBB\xF5\xB1\xD2\xB6\xD4\xA3\xBA"
    "eos_usd----\xC0\xE0\xD0\xCD\xA3\xBA\xB1\xD2\xB1\xD2\xBD\xBB\xD2\xD7----\xB5\xB1\xC7\xB0\xBC"
    "\xDB\xB8\xF1\xA3\xBA$33.15----\xC9\xCF\xD5\xC7\xD6\xC1\xA3\xBA"
    "40----\xCF\xC2\xB5\xF8\xD6\xC1\xA3\xBA"
    "30----2024\xC4\xEA"
    "3\xD4\xC2"
    "5\xC8\xD5"
    "9\xCA\xB1"
    "7\xB7\xD6"
    "5\xC3\xEB";

// The clock's time when kLine is written.
const text::DateTime kLineTime{2024, 3, 5, 9, 7, 5};

class Alert : public ::testing::Test {
 protected:
  void SetUp() override {
    // These captions and the selection are what kLine is built from, so a test that changes one of
    // them expects a different line.
    ui.SetInt(controls::组合框_类型, kPropSelection, 0);
    ui.SetText(controls::标签_实时价格, kPropCaption, "$33.15");
    ui.SetText(controls::编辑框_上涨至, kPropCaption, "40");
    ui.SetText(controls::编辑框_下跌至, kPropCaption, "30");
    // Cleared last, so each test sees only the writes made by the code it calls.
    ui.ClearWrites();
  }
  // EndAllThreads must report 0 within three seconds, so a test that leaves a worker behind fails
  // here, not in a later test.
  void TearDown() override { EXPECT_EQ(EndAllThreads(3s), 0); }

  // Starts RaiseAlert (or another routine that never returns) on a worker
  // and waits until it sleeps in its first delay.
  ThreadHandle StartWaiting(std::function<void()> routine) {
    // The request count is taken before the thread starts. Waiting for one more request means
    // every step before the first delay has run when the caller checks.
    std::size_t before = clock.RequestCount();
    ThreadHandle h = StartThread(std::move(routine));
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(world.WaitForDelays(before + 1));
    return h;
  }

  // Lets the running delay's second pass and waits for the next delay.
  void NextSecond() { ASSERT_TRUE(world.NextSecond()); }

  // Declared first because the references below bind to its members, and members are initialised
  // in declaration order.
  MonitorWorld world;
  const Context& context = world.context;
  TempDir& dir = world.dir;
  // A copy of the path, so tests can still use it after the run directory's log is removed.
  std::string log = world.LogPath();
  FakeUi& ui = world.ui;
  FakeSound& sound = world.sound;
  FakeClock& clock = world.clock;
};

// `context` with another environment and console.
Context With(const Context& context, platform::UserEnvironment environment,
             platform::Console& console) {
  // Every field but the environment and the console is taken from the given context.
  return {context.ui,
          context.sound,
          context.clock,
          context.runDirectory,
          context.fetch,
          context.startStop,
          context.startThread,
          context.notifier,
          std::move(environment),
          console};
}

Write Colour(std::string_view label, std::int64_t value) {
  // A background-colour write to the whole control: part -1 and no text.
  return {std::string(label), kPropBackColor, -1, {}, value};
}

}  // namespace

TEST_F(Alert, FirstLineCreatesTheLogWithTheExactBytes) {
  AppendAlertLog(context);
  EXPECT_EQ(ReadBytes(log), kLine + "\r\n");
  // Ties the fixed bytes to the price caption set in SetUp.
  EXPECT_NE(kLine.find(FromUtf8(u8"----当前价格：$33.15----")), std::string::npos);
}

TEST_F(Alert, TimeTextFollowsTheSecondMinuteAndHour) {
  struct Row {
    text::DateTime at;
    const char8_t* text;
  } rows[] = {
      {{2024, 3, 5, 9, 7, 5}, u8"2024年3月5日9时7分5秒"},
      {{2024, 3, 5, 9, 7, 0}, u8"2024年3月5日9时7分"},
      {{2024, 3, 5, 10, 0, 0}, u8"2024年3月5日10时"},
      {{2024, 3, 5, 0, 0, 0}, u8"2024年3月5日"},
      {{2024, 12, 31, 23, 59, 59}, u8"2024年12月31日23时59分59秒"},
      {{2024, 3, 5, 0, 0, 7}, u8"2024年3月5日0时0分7秒"},
  };
  for (const Row& row : rows) {
    // Removing the log before each row leaves exactly one line in the file, so the check below on
    // a single line end is meaningful.
    fs::remove(log);
    clock.SetLocal(row.at);
    AppendAlertLog(context);
    std::string bytes = ReadBytes(log);
    std::string tail = "----" + FromUtf8(row.text) + "\r\n";
    // The rows show that trailing zero units are left out, while a zero before a nonzero unit is
    // kept, as in the last row.
    EXPECT_TRUE(bytes.size() > tail.size() && bytes.ends_with(tail)) << Utf8(row.text);
    EXPECT_EQ(bytes.find("\r\n"), bytes.size() - 2) << Utf8(row.text);  // one line
  }
}

TEST_F(Alert, NewLineGoesFirstAndOldBytesFollowUnchanged) {
  std::string old;
  // The loop runs until the history is more than 12288 bytes, so it spans more than three
  // 4096-byte blocks and ends without a line end.
  for (int i = 0; old.size() <= 4096 * 3; ++i) {
    old += FromUtf8(u8"货币对：btc_usd----类型：quarter 第") + std::to_string(i) + "\r\n";
  }
  old += "no line end at the very end";
  WriteBytes(log, old);
  ui.SetInt(controls::组合框_类型, kPropSelection, 3);  // the item selected now counts
  AppendAlertLog(context);
  std::string bytes = ReadBytes(log);
  ASSERT_GT(bytes.size(), old.size());
  // The history must follow the new line byte for byte, including its unterminated last line.
  EXPECT_EQ(bytes.substr(bytes.size() - old.size()), old);
  std::string line = bytes.substr(0, bytes.size() - old.size());
  EXPECT_EQ(line.find("\r\n"), line.size() - 2);
  EXPECT_NE(line.find(FromUtf8(u8"----类型：quarter----")), std::string::npos);
}

TEST_F(Alert, RaiseAlertTakesItsStepsInOrder) {
  // RaiseAlert never returns. StartWaiting hands back control once it sleeps in its first delay,
  // so every step it takes before that delay is done by the time of the checks below.
  ThreadHandle h = StartWaiting([this] { RaiseAlert(context, FromUtf8(u8"下")); });
  EXPECT_EQ(AlertFlag, 1);
  EXPECT_TRUE(sound.Playing());
  EXPECT_EQ(sound.Path(), FromFsPath(dir / "553680.mp3"));
  // A count of -1 is what the fake reports for this alert's sound.
  EXPECT_EQ(sound.Count(), -1);
  EXPECT_EQ(ReadBytes(log), kLine + "\r\n");
  std::vector<Write> expected = {
      {std::string(controls::主窗口), kPropAlwaysOnTop, -1, {}, 1},
      {std::string(controls::主窗口), kPropAllWorkspaces, -1, {}, 1},
      {std::string(controls::主窗口), kPropKeepTitleActive, -1, {}, 1},
      {std::string(controls::状态条1), -1, 1, FromUtf8(u8"正在提醒..."), 0},
      Colour(controls::标签_下跌至, kGreen),
      Colour(controls::标签_实时价格, kGreen),
  };
  // The order is checked: the window properties, then the status text, then the first flash on the
  // label for this direction and on the price.
  EXPECT_EQ(ui.Writes(), expected);
  EndThread(h);
  // EndThread only asks the worker to stop; the join confirms that it left within three seconds.
  EXPECT_TRUE(JoinThread(h, 3s));
}

TEST_F(Alert, UnwritableLogGetsNoLineAndTheAlertGoesOn) {
  struct Row {
    const char* what;
    std::function<void()> setUp;
    std::function<void()> check;
  } rows[] = {
      {"read-only",
       [&] {
         WriteBytes(log, "history\r\n");
         // The file's mode stays read-only here, which the check then confirms the alert did not
         // change.
         chmod(log.c_str(), 0444);
       },
       [&] {
         EXPECT_EQ(ReadBytes(log), "history\r\n");
         struct stat st{};
         stat(log.c_str(), &st);
         EXPECT_EQ(st.st_mode & 0777, 0444u);
       }},
      {"directory", [&] { fs::create_directory(log); },
       [&] {
         EXPECT_TRUE(fs::is_directory(log));
         EXPECT_TRUE(fs::is_empty(log));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(log);
    row.setUp();
    ui.ClearWrites();
    // AlertFlag is global and outlives each row, so it is reset before every run.
    AlertFlag = 0;
    ThreadHandle h = StartWaiting([this] { RaiseAlert(context, FromUtf8(u8"上")); });
    row.check();
    // Only the log's own name is in the run directory, so no other file remains beside it after
    // the failed write.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"Warning.txt"});
    EXPECT_EQ(ui.StatusText(controls::状态条1, 1), FromUtf8(u8"正在提醒..."));
    EXPECT_TRUE(sound.Playing());
    EXPECT_EQ(AlertFlag, 1);
    // A failed log write shows no message box.
    EXPECT_TRUE(ui.Boxes().empty());
    EndThread(h);
    EXPECT_TRUE(JoinThread(h, 3s));
  }
}

// Each system call of the log write fails in turn, with each kind of
// failure: the alert still sounds and flashes, the log holds its history
// with or without the line and nothing else, and the next alert logs. The
// same in the user's data directory, where the run directory takes no
// files, also when that directory is still to be made.
TEST_F(Alert, AlertGoesOnWhicheverCallOfTheLogWriteFails) {
  enum class Place { kRunDirectory, kDataDirectory, kNoDataDirectoryYet };
  struct Scenario {
    const char* what;
    bool exists;  // the log is there before the alert
    Place place = Place::kRunDirectory;
  } scenarios[] = {
      {"log with history", true},
      {"no log yet", false},
      {"data directory's log with history", true, Place::kDataDirectory},
      {"no data directory yet", false, Place::kNoDataDirectoryYet},
  };
  const std::string history = "history\r\n";
  for (const Scenario& scenario : scenarios) {
    const bool inData = scenario.place != Place::kRunDirectory;
    const std::string log = inData ? world.DataLogPath() : this->log;
    // The log write's temporary file, which must be gone after every failure.
    const std::string temp = TempPathFor(log);
    const std::string before = scenario.exists ? history : "";
    const std::string after = kLine + "\r\n" + before;
    // Resets both possible log places before each run, so every run starts from the scenario's own
    // state.
    auto prepare = [&] {
      fs::remove(this->log);
      fs::remove_all(world.dataHome / "zantrel");
      if (scenario.place == Place::kDataDirectory) fs::create_directory(world.dataHome / "zantrel");
      if (scenario.exists) WriteBytes(log, history);
    };
    FileFaults faults;
    // Denying writes in the run directory is what sends the log to the data directory.
    if (inData) faults.DenyWriting(dir.Path(), EACCES);
    prepare();
    // This first run fails nothing. It counts the system calls of a clean write and records the
    // kind of each, so that every call can then be failed with each fault kind that applies to it.
    faults.CountOnly();
    AppendAlertLog(context);
    const int calls = faults.Count();
    ASSERT_EQ(ReadBytes(log), after) << scenario.what;
    std::vector<file_faults::Call> kinds;
    for (int k = 1; k <= calls; ++k) kinds.push_back(faults.CallAt(k));

    for (int k = 1; k <= calls; ++k) {
      for (const FileFaultKind& kind : testing_support::kFileFaultKinds) {
        if (!testing_support::Applies(kind, kinds[k - 1])) continue;
        SCOPED_TRACE(std::string(scenario.what) + ": call #" + std::to_string(k) + " (" +
                     file_faults::NameOf(kinds[k - 1]) + ") " + kind.name);
        prepare();
        clock.SetLocal(kLineTime);
        ui.ClearWrites();
        sound.Stop();
        AlertFlag = 0;
        int fds = testing_support::OpenDescriptors();
        faults.Pick(k, kind);
        ThreadHandle h = StartWaiting([this] { RaiseAlert(context, FromUtf8(u8"上")); });
        faults.Pick(-1, kind);  // the log is written: nothing more fails
        std::string bytes = ReadBytes(log);
        // Either the history is left untouched or the whole line is in place; a partial write
        // counts as a failure.
        EXPECT_TRUE(bytes == before || bytes == after)
            << bytes.size() << " bytes: " << bytes.substr(0, 40);
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_TRUE(sound.Playing());
        EXPECT_EQ(AlertFlag, 1);
        EXPECT_EQ(ui.StatusText(controls::状态条1, 1), FromUtf8(u8"正在提醒..."));
        // After one more second the last four writes are one full flash: red on the label and the
        // price, then the default colour on both.
        NextSecond();
        std::vector<Write> writes = ui.Writes();
        // min keeps the start from going before begin() when fewer than four writes were made.
        std::vector<Write> flashing(writes.end() - std::min<std::size_t>(4, writes.size()),
                                    writes.end());
        EXPECT_EQ(flashing, (std::vector<Write>{Colour(controls::标签_上涨至, kRed),
                                                Colour(controls::标签_实时价格, kRed),
                                                Colour(controls::标签_上涨至, kDefaultColor),
                                                Colour(controls::标签_实时价格, kDefaultColor)}));
        EndThread(h);
        EXPECT_TRUE(JoinThread(h, 3s));
        // An equal descriptor count shows that the failure path left no file open.
        EXPECT_EQ(testing_support::OpenDescriptors(), fds);

        clock.SetLocal(kLineTime);
        // The clock is set again so the next line matches kLine and goes above whatever the failed
        // run left.
        AppendAlertLog(context);  // the next alert
        EXPECT_EQ(ReadBytes(log), kLine + "\r\n" + bytes);
      }
    }
  }
}

// Where the log goes: beside the program while its folder takes files (a
// log there that cannot be written then gets no line, as ever), otherwise
// in the user's data directory by the base directory rules, made when
// missing. Each row raises an alert and then logs a second one, which must
// go above the first in the same file; the console tells once.
TEST_F(Alert, LogGoesWhereTheUserCanWriteIt) {
  const std::string data = world.dataHome.Path();
  const std::string runLog = log;
  enum class RunLog { kNone, kWritable, kReadOnly };
  struct Row {
    const char* what;
    bool runDirWritable;
    RunLog runLog;
    std::optional<std::string> xdg, home;
    std::string account;   // the password database's home
    std::string expected;  // the log's path; empty: no line anywhere
    std::string told;      // what the console says, in part; empty: nothing
  } rows[] = {
      {"run directory takes files", true, RunLog::kNone, data + "/xdg", data + "/home", "", runLog,
       ""},
      {"run directory takes files, log read-only there", true, RunLog::kReadOnly, data + "/xdg",
       data + "/home", "", "", ""},
      {"XDG_DATA_HOME absolute", false, RunLog::kNone, data + "/xdg/", data + "/home", "",
       data + "/xdg/zantrel/Warning.txt", "the alert log is " + data + "/xdg/zantrel/Warning.txt"},
      {"XDG_DATA_HOME unset", false, RunLog::kNone, std::nullopt, data + "/home", "",
       data + "/home/.local/share/zantrel/Warning.txt", "the alert log is " + data + "/home/"},
      {"XDG_DATA_HOME empty", false, RunLog::kNone, "", data + "/home", "",
       data + "/home/.local/share/zantrel/Warning.txt", "the alert log is " + data + "/home/"},
      {"XDG_DATA_HOME relative", false, RunLog::kNone, "relative-data", data + "/home", "",
       data + "/home/.local/share/zantrel/Warning.txt", "the alert log is " + data + "/home/"},
      {"HOME unset", false, RunLog::kNone, std::nullopt, std::nullopt, data + "/account",
       data + "/account/.local/share/zantrel/Warning.txt", "the alert log is " + data + "/acc"},
      {"read-only log in a run directory that takes no files", false, RunLog::kReadOnly,
       data + "/xdg", data + "/home", "", data + "/xdg/zantrel/Warning.txt", "the alert log is"},
      {"writable log in a run directory that takes no files", false, RunLog::kWritable,
       data + "/xdg", data + "/home", "", runLog, ""},
      {"data directory cannot be made", false, RunLog::kNone, data + "/file/data", data + "/home",
       "", "", "/file/data/zantrel cannot be made (Not a directory)"},
      {"no home directory known", false, RunLog::kNone, std::nullopt, "", "", "",
       "no home directory is known"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Empties the data home for each row, so a folder made by an earlier row cannot satisfy a
    // later one.
    for (const std::string& name : world.dataHome.Names()) fs::remove_all(data + "/" + name);
    // A plain file at data/file means data/file/data/zantrel cannot be made, which gives the "Not
    // a directory" row.
    WriteBytes(data + "/file", "a file where a folder would go");
    fs::remove_all(runLog);
    FileFaults faults;
    // EROFS is the error whose text the console line must name for the run directory.
    if (!row.runDirWritable) faults.DenyWriting(dir.Path(), EROFS);
    if (row.runLog != RunLog::kNone) WriteBytes(runLog, "history\r\n");
    if (row.runLog == RunLog::kReadOnly) faults.DenyWriting(runLog);
    if (row.runLog == RunLog::kReadOnly && row.runDirWritable) chmod(runLog.c_str(), 0444);
    std::mutex toldMutex;
    std::vector<std::string> told;
    // The worker thread writes to the console while the test reads told, so both go through the
    // mutex.
    platform::Console console([&](std::string_view line) {
      std::lock_guard lock(toldMutex);
      told.emplace_back(line);
    });
    const Context rowContext =
        With(context, {row.xdg, row.home, [&row] { return row.account; }}, console);

    clock.SetLocal(kLineTime);
    AlertFlag = 0;
    ThreadHandle h = StartWaiting([&] { RaiseAlert(rowContext, FromUtf8(u8"上")); });
    EXPECT_TRUE(sound.Playing());
    EXPECT_EQ(ui.StatusText(controls::状态条1, 1), FromUtf8(u8"正在提醒..."));
    EndThread(h);
    EXPECT_TRUE(JoinThread(h, 3s));
    // One second later, so the second line differs from kLine only in its seconds and must sit
    // above it.
    clock.SetLocal({2024, 3, 5, 9, 7, 6});
    AppendAlertLog(rowContext);  // the next alert

    const std::string before = row.runLog == RunLog::kNone ? "" : "history\r\n";
    if (row.expected.empty()) {
      EXPECT_EQ(ReadBytes(runLog), before);
    } else {
      const std::string bytes = ReadBytes(row.expected);
      const std::string second = kLine.substr(0, kLine.size() - 3) + "6\xC3\xEB";  // 6秒
      // Only the run directory's log keeps its history below both lines; a newly made data log
      // holds just the two.
      EXPECT_EQ(bytes, second + "\r\n" + kLine + "\r\n" + (row.expected == runLog ? before : ""));
    }
    if (row.expected != runLog) {
      EXPECT_EQ(ReadBytes(runLog), before) << "the run directory's log";
    }
    // Nothing else is made: no other log, and no folder where none goes.
    for (const std::string& other :
         {data + "/xdg/zantrel/Warning.txt", data + "/home/.local/share/zantrel/Warning.txt",
          data + "/account/.local/share/zantrel/Warning.txt"}) {
      // Each log place other than the expected one must not exist.
      if (other != row.expected) {
        EXPECT_FALSE(fs::exists(other)) << other;
      }
    }
    // A relative XDG_DATA_HOME must not lead to a folder under the working directory.
    EXPECT_FALSE(fs::exists("relative-data"));
    if (!row.expected.empty() && row.expected != runLog) {
      // New folders are the user's alone; the file is as the log always is.
      fs::path folder = fs::path(row.expected).parent_path();
      // Both the zantrel folder and its parent were made by the alert, and both must be 0700.
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
      EXPECT_EQ(fs::status(folder.parent_path()).permissions() & fs::perms::all,
                fs::perms::owner_all);
    }
    std::lock_guard lock(toldMutex);
    if (row.told.empty()) {
      EXPECT_TRUE(told.empty()) << told.front();
    } else {
      // Two log writes happened but only one line was told, so the console speaks once.
      ASSERT_EQ(told.size(), 1u) << "told at each alert";
      EXPECT_NE(told[0].find(row.told), std::string::npos) << told[0];
      EXPECT_TRUE(told[0].starts_with("zantrel: ")) << told[0];
      // The message also names the run directory and why it takes no files.
      EXPECT_NE(told[0].find(dir.Path() + " takes no files (Read-only file system)"),
                std::string::npos)
          << told[0];
    }
    // Restores write permission so the next row can remove and rewrite the log.
    chmod(runLog.c_str(), 0644);
  }
}

TEST_F(Alert, LockedLogGetsNoLineAndTheAlertGoesOn) {
  WriteBytes(log, "history\r\n");
  int other = open(log.c_str(), O_RDONLY);
  // Another descriptor holds an exclusive flock on the log for the whole alert.
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  ThreadHandle h = StartWaiting([this] { RaiseAlert(context, FromUtf8(u8"上")); });
  EXPECT_EQ(ReadBytes(log), "history\r\n");
  EXPECT_EQ(ui.StatusText(controls::状态条1, 1), FromUtf8(u8"正在提醒..."));
  EndThread(h);
  EXPECT_TRUE(JoinThread(h, 3s));
  // Closing the descriptor releases the lock.
  close(other);
}

TEST_F(Alert, FlashingShowsTheColourThenTheDefaultEachSecond) {
  struct Row {
    const char8_t* direction;
    std::string_view label;
    std::int64_t colour;
  } rows[] = {
      {u8"上", controls::标签_上涨至, kRed},
      {u8"下", controls::标签_下跌至, kGreen},
      {u8"涨", controls::标签_下跌至, kGreen},
      {u8"", controls::标签_下跌至, kGreen},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf8(row.direction));
    ui.ClearWrites();
    std::string direction = FromUtf8(row.direction);
    std::size_t timersBefore = clock.Requested().size();
    ThreadHandle h = StartWaiting([this, direction] { FlashAlertLabels(context, direction); });
    std::vector<Write> expected;
    // Even seconds show the colour and odd seconds the default, two writes each. NextSecond runs
    // only between seconds, so the fourth delay is still pending when the loop ends.
    for (int second = 0; second < 4; ++second) {
      std::int64_t value = second % 2 == 0 ? row.colour : kDefaultColor;
      expected.push_back(Colour(row.label, value));
      expected.push_back(Colour(controls::标签_实时价格, value));
      EXPECT_EQ(ui.Writes(), expected) << "second " << second;
      if (second < 3) NextSecond();
    }
    auto timers = clock.Requested();
    // One one-second delay is requested for each of the four seconds.
    ASSERT_EQ(timers.size(), timersBefore + 4);
    for (std::size_t i = timersBefore; i < timers.size(); ++i) EXPECT_EQ(timers[i], 1s);

    // Stop, in the middle of a second: the worker leaves its delay at once
    // and changes nothing more.
    EndThread(h);
    EXPECT_TRUE(JoinThread(h, 3s));
    // Five seconds pass after the join, and the write list stays as it was, so the ended worker
    // changed nothing.
    clock.Advance(5s);
    EXPECT_EQ(ui.Writes(), expected);
  }
}

TEST_F(Alert, OneNoteNamesTheDirectionPairPriceAndThreshold) {
  struct Row {
    const char8_t* direction;
    const char8_t* title;
    const char8_t* body;
  } rows[] = {
      {u8"上", u8"价格上涨提醒", u8"货币对：eos_usd\n当前价格：$33.15\n上涨至：40"},
      {u8"下", u8"价格下跌提醒", u8"货币对：eos_usd\n当前价格：$33.15\n下跌至：30"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf8(row.direction));
    // Withdrawing first lets Up show that this alert's note is the one now shown.
    world.notifier.Withdraw();
    std::size_t before = world.notifier.Notes().size();
    AlertFlag = 0;
    std::string direction = FromUtf8(row.direction);
    ThreadHandle h = StartWaiting([this, direction] { RaiseAlert(context, direction); });
    NextSecond();  // the flashing goes on without another note
    auto notes = world.notifier.Notes();
    // Exactly one note per alert, even after a further second of flashing.
    ASSERT_EQ(notes.size(), before + 1);
    EXPECT_EQ(notes.back().title, FromUtf8(row.title));
    EXPECT_EQ(notes.back().body, FromUtf8(row.body));
    EXPECT_EQ(notes.back().icon, FromFsPath(dir / "zantrel.png"));
    EXPECT_TRUE(world.notifier.Up());
    EndThread(h);
    EXPECT_TRUE(JoinThread(h, 3s));
  }
}
