// Crash safety of the line insert: a child process inserts one line into a
// log and is killed with SIGKILL at a random moment. Each time the log must
// hold exactly the old or the new bytes, and the next insert must sweep any
// temporary file the dead child left. Through the file services directly,
// and through the alert's log in the user's data directory, where it goes
// when the run directory takes no files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "monitor/Alert.h"
#include "monitor/Controls.h"
#include "platform/files/Files.h"
#include "platform/sys/RunDir.h"
#include "tests/support/FileFaults.h"
#include "tests/support/MonitorWorld.h"
#include "tests/support/TempDir.h"

using namespace platform;
using text::FromUtf8;
using Steady = std::chrono::steady_clock;
using Us = std::chrono::duration<double, std::micro>;

namespace {

constexpr std::size_t kLogSize = 256 << 10;

// One line's insert, as the harness drives it.
struct Insert {
  // Makes the next insert's line differ from the last; returns that line
  // (without its CR LF).
  std::function<std::string(const std::string& tag)> prepare;
  // Inserts it; true when it went in. Run in a child and in this process.
  std::function<bool()> run;
};

pid_t StartInsert(const Insert& insert) {
  pid_t pid = fork();
  if (pid == 0) _exit(insert.run() ? 0 : 1);
  return pid;
}

// Kills `rounds` child inserts into the log at `path` at random moments
// and checks the log after each, then lets the next insert run whole.
void KillInserts(const std::string& path, const Insert& insert, int rounds) {
  std::string temp = TempPathFor(path);
  std::mt19937 rng(20240305);
  std::string content(kLogSize, '\0');
  for (char& c : content) c = static_cast<char>('a' + rng() % 26);
  for (std::size_t i = 80; i < content.size(); i += 81) content[i] = '\n';
  WriteBytes(path, content);

  // How long a whole child insert takes, so that the kills spread over it.
  std::vector<double> took;
  for (int i = 0; i < 7; ++i) {
    insert.prepare("calibration " + std::to_string(i));
    auto start = Steady::now();
    pid_t pid = StartInsert(insert);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    took.push_back(Us(Steady::now() - start).count());
  }
  std::sort(took.begin(), took.end());
  double window = took[took.size() / 2];
  content = ReadBytes(path);

  int foundOld = 0, foundNew = 0, corrupt = 0, finished = 0, tempsLeft = 0, tempsAfterNext = 0;
  auto start = Steady::now();
  std::uniform_real_distribution<double> delay(0, window);
  for (int round = 0; round < rounds; ++round) {
    std::string line = insert.prepare("alert line " + std::to_string(round));
    std::string expectNew = line + "\r\n" + content;
    pid_t pid = StartInsert(insert);
    ASSERT_GT(pid, 0);
    auto killAt = Steady::now() + std::chrono::microseconds(static_cast<long>(delay(rng)));
    while (Steady::now() < killAt) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) ++finished;

    std::string after = ReadBytes(path);
    if (after == content) {
      ++foundOld;
    } else if (after == expectNew) {
      ++foundNew;
    } else {
      ++corrupt;
      ADD_FAILURE() << "round " << round << ": the log is neither the old nor the new content";
    }
    if (std::filesystem::exists(temp)) ++tempsLeft;

    // The next insert, in this process.
    std::string next = insert.prepare("next " + std::to_string(round));
    ASSERT_TRUE(insert.run()) << round;
    if (std::filesystem::exists(temp)) ++tempsAfterNext;
    content = ReadBytes(path);
    ASSERT_EQ(content, next + "\r\n" + after) << round;
  }
  double seconds = std::chrono::duration<double>(Steady::now() - start).count();

  std::printf(
      "%d kills in %.2f s on a %zu-byte log (one child insert: median %.0f us, kill window "
      "%.0f us)\n"
      "  old content: %d, new content: %d, corrupt: %d, child finished before the kill: %d\n"
      "  temporary file left by the killed child: %d, still there after the next insert: %d\n",
      rounds, seconds, kLogSize, took[took.size() / 2], window, foundOld, foundNew, corrupt,
      finished, tempsLeft, tempsAfterNext);
  EXPECT_EQ(corrupt, 0);
  EXPECT_EQ(tempsAfterNext, 0);
  EXPECT_GT(foundOld, 0) << "no kill landed before an insert was done";
}

}  // namespace

TEST(FilesCrash, KilledInsertLeavesOldOrNewContent) {
  TempDir dir;
  std::string path = dir / "Warning.txt";
  std::string line;
  Insert insert{[&](const std::string& tag) { return line = tag; },
                [&] {
                  File file = File::OpenForUpdate(FromFsPath(path));
                  return file && file.InsertLine(line);
                }};
  KillInserts(path, insert, 400);
}

// The alert's own log where the run directory takes no files: the line's
// pair field carries the round, so each line differs.
TEST(FilesCrash, KilledAlertLogInTheDataDirectoryLeavesOldOrNewContent) {
  testing_support::MonitorWorld world;
  testing_support::FileFaults faults;
  faults.DenyWriting(world.dir.Path(), EROFS);
  monitor::AppendAlertLog(world.context);  // makes the folder
  const std::string path = world.DataLogPath();
  ASSERT_TRUE(std::filesystem::exists(path));
  Insert insert{[&](const std::string& tag) {
                  world.ui.SetText(monitor::controls::编辑框_货币对, platform::kPropCaption, tag);
                  return FromUtf8(u8"货币对：") + tag +
                         FromUtf8(
                             u8"----类型：quarter----当前价格：null----上涨至：7----下跌至：5----"
                             u8"2024年3月5日9时7分5秒");
                },
                [&] {
                  monitor::AppendAlertLog(world.context);
                  return true;
                }};
  KillInserts(path, insert, 200);
  EXPECT_TRUE(ReadBytes(world.dir / "Warning.txt").empty()) << "a line in the run directory";
}
