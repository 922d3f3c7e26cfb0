// File services of the alert log: the search, creating and writing, and the
// line insert with its failure behaviour.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/files/FileFaults.h"
#include "platform/files/Files.h"
#include "platform/sys/RunDir.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMain.h"

using namespace platform;
using testing_support::FileFaultKind;
using testing_support::FileFaults;
using testing_support::kFileFaultKinds;
using testing_support::OpenDescriptors;
namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());  // zero bytes and CR LF included
  return s;
}

// Whether another program could lock the file at `path` now.
bool CanLockElsewhere(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return locked;
}

// What `bytes` is for the test: "as it was" (`before`), "with the line"
// (`after`), or where it parts from the nearer of the two.
std::string Compare(const std::string& bytes, const std::string& before, const std::string& after) {
  if (bytes == before) return "as it was";
  if (bytes == after) return "with the line";
  auto differ = [&](const std::string& want) {
    auto at = std::mismatch(bytes.begin(), bytes.end(), want.begin(), want.end()).first;
    return static_cast<std::size_t>(at - bytes.begin());
  };
  return "damaged: " + std::to_string(bytes.size()) + " bytes, parting from the old log at " +
         std::to_string(differ(before)) + ", from the new one at " + std::to_string(differ(after));
}

// GBK path of a file in `dir`.
text::Text Gbk(const std::string& fsPath) { return FromFsPath(fsPath); }

class Files : public ::testing::Test {
 protected:
  TempDir dir;
  std::string log = dir / "Warning.txt";
  std::string temp = TempPathFor(dir / "Warning.txt");
};

}  // namespace

TEST_F(Files, SearchFindsFilesAndIgnoresDirectories) {
  WriteBytes(dir / "b.txt", "x");
  fs::create_directory(dir / "a.txt");
  fs::create_directory(dir / "Warning.txt");
  std::string gbkName = ToFsPath(text::FromUtf8(u8"日志.log"));
  WriteBytes(dir / gbkName, "x");
  struct Row {
    std::string path;
    FindResult result;
    std::u8string name;
  } rows[] = {
      {dir / "b.txt", FindResult::kFound, u8"b.txt"},
      {dir / "missing.txt", FindResult::kAbsent, u8""},
      {dir / "Warning.txt", FindResult::kAbsent, u8""},  // a directory is not the log
      {dir / "*.txt", FindResult::kFound, u8"b.txt"},    // the directory a.txt is passed over
      {dir / "*.log", FindResult::kFound, u8"日志.log"},
      {dir / "*.none", FindResult::kAbsent, u8""},
      {dir / "b.txt/inside", FindResult::kAbsent, u8""},
      {dir / std::string(300, 'n'), FindResult::kFailed, u8""},  // the name is too long to tell
  };
  for (const Row& row : rows) {
    FoundFile found = FindFile(Gbk(row.path));
    EXPECT_EQ(found.result, row.result) << row.path;
    EXPECT_EQ(found.name, text::FromUtf8(row.name)) << row.path;
  }
}

TEST_F(Files, CreateNewFileNeverTouchesAnExistingOne) {
  EXPECT_TRUE(CreateNewFile(Gbk(log), {}));
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(fs::file_size(log), 0u);
  WriteBytes(log, "history");
  EXPECT_FALSE(CreateNewFile(Gbk(log), text::Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(ReadBytes(log), "history");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(Files, WriteFileCreatesOrReplacesKeepingTheMode) {
  EXPECT_TRUE(WriteFile(Gbk(log), text::Bytes{'a', 'b'}));
  EXPECT_EQ(ReadBytes(log), "ab");
  chmod(log.c_str(), 0640);
  EXPECT_TRUE(WriteFile(Gbk(log), text::Bytes{'c'}));
  EXPECT_EQ(ReadBytes(log), "c");
  EXPECT_EQ(ModeOf(log), 0640u);
  chmod(log.c_str(), 0444);
  EXPECT_FALSE(WriteFile(Gbk(log), text::Bytes{'d'}));
  EXPECT_EQ(ReadBytes(log), "c");
  EXPECT_EQ(dir.Names().size(), 1u);
}

TEST_F(Files, InsertPutsTheLineFirstAndKeepsEveryOldByte) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{10}, std::size_t{4096}, std::size_t{10000}}) {
    std::string old = RandomBytes(size, static_cast<unsigned>(size));
    WriteBytes(log, old);
    chmod(log.c_str(), 0604);
    File file = File::OpenForUpdate(Gbk(log));
    ASSERT_TRUE(file) << size;
    ASSERT_TRUE(file.InsertLine("first"));
    ASSERT_TRUE(file.InsertLine("second"));  // after the first: the position moved on
    file.Close();
    EXPECT_EQ(ReadBytes(log), "first\r\nsecond\r\n" + old) << size;
    EXPECT_EQ(ModeOf(log), 0604u) << size;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"Warning.txt"}) << size;
  }
}

TEST_F(Files, InsertSweepsATempFileLeftByACrash) {
  struct Row {
    const char* what;
    void (*leave)(const std::string& log, const std::string& temp);
  } rows[] = {
      {"half-written change",
       [](const std::string&, const std::string& temp) {
         WriteBytes(temp, "half of an earlier change");
       }},
      // A create killed after linking the temporary file as the log.
      {"second link of the log",
       [](const std::string& log, const std::string& temp) { fs::create_hard_link(log, temp); }},
  };
  for (const Row& row : rows) {
    fs::remove(temp);
    WriteBytes(log, "old\r\n");
    row.leave(log, temp);
    File file = File::OpenForUpdate(Gbk(log));
    ASSERT_TRUE(file.InsertLine("new")) << row.what;
    EXPECT_EQ(ReadBytes(log), "new\r\nold\r\n") << row.what;
    EXPECT_FALSE(fs::exists(temp)) << row.what;
    EXPECT_EQ(fs::hard_link_count(log), 1u) << row.what;
  }
}

TEST_F(Files, LogThatCannotBeOpenedIsLeftAlone) {
  struct Row {
    const char* what;
    void (*setUp)(const std::string& log);
  } rows[] = {
      {"read-only", [](const std::string& log) { chmod(log.c_str(), 0444); }},
      {"directory",
       [](const std::string& log) {
         fs::remove(log);
         fs::create_directory(log);
       }},
      {"missing", [](const std::string& log) { fs::remove(log); }},
  };
  for (const Row& row : rows) {
    fs::remove_all(log);
    WriteBytes(log, "history\r\n");
    row.setUp(log);
    File file = File::OpenForUpdate(Gbk(log));
    EXPECT_FALSE(file) << row.what;
    EXPECT_FALSE(file.InsertLine("line")) << row.what;
    file.Close();
    if (fs::is_regular_file(log)) {
      EXPECT_EQ(ReadBytes(log), "history\r\n") << row.what;
    }
    EXPECT_FALSE(fs::exists(temp)) << row.what;
    if (std::string_view(row.what) == "directory") {
      EXPECT_TRUE(fs::is_directory(log));
    }
    chmod(log.c_str(), 0644);
  }
}

TEST_F(Files, LogLockedByAnotherProgramIsLeftAlone) {
  WriteBytes(log, "history\r\n");
  int other = open(log.c_str(), O_RDONLY);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_FALSE(File::OpenForUpdate(Gbk(log)));
  close(other);
  File file = File::OpenForUpdate(Gbk(log));
  EXPECT_TRUE(file.InsertLine("line"));
  EXPECT_EQ(ReadBytes(log), "line\r\nhistory\r\n");
}

TEST_F(Files, OneInsertAtATime) {
  WriteBytes(log, "");
  File first = File::OpenForUpdate(Gbk(log));
  ASSERT_TRUE(first);
  EXPECT_FALSE(File::OpenForUpdate(Gbk(log)));  // the first holds it, also after replacing it
  ASSERT_TRUE(first.InsertLine("a"));
  EXPECT_FALSE(File::OpenForUpdate(Gbk(log)));
  first.Close();
  EXPECT_TRUE(File::OpenForUpdate(Gbk(log)));
}

namespace {
std::string gCreatingLog;
// Another program that found no log a moment ago creates it now, while an
// insert has its temporary file written.
file_faults::Fault CreateLogMeanwhile(file_faults::Call call, const char*) {
  static bool creating = false;
  if (call == file_faults::Call::kSync && !creating) {
    creating = true;
    CreateNewFile(FromFsPath(gCreatingLog), {});
    creating = false;
  }
  return {};
}
struct HookGuard {
  ~HookGuard() { file_faults::SetHook(nullptr); }
};
}  // namespace

TEST_F(Files, CreatingTheLogMeanwhileLeavesAnInsertAlone) {
  HookGuard guard;
  gCreatingLog = log;
  WriteBytes(log, "history\r\n");
  file_faults::SetHook(CreateLogMeanwhile);
  File file = File::OpenForUpdate(Gbk(log));
  EXPECT_TRUE(file.InsertLine("line"));
  file.Close();
  EXPECT_EQ(ReadBytes(log), "line\r\nhistory\r\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"Warning.txt"});
}

TEST_F(Files, DirectoryClosedToNewFilesGetsTheLineInPlace) {
  FileFaults faults;
  faults.DenyCreating(".tmp");
  std::string old = RandomBytes(9000, 3);
  WriteBytes(log, old);
  File file = File::OpenForUpdate(Gbk(log));
  ASSERT_TRUE(file.InsertLine("line"));
  file.Close();
  EXPECT_EQ(ReadBytes(log), "line\r\n" + old);
}

namespace {
file_faults::Fault NoLocks(file_faults::Call call, const char*) {
  return {call == file_faults::Call::kLock ? ENOLCK : 0};
}
}  // namespace

// An insert whose new file could not be locked made it the log all the
// same: while the inserting program still held the log, another one could
// open it and insert too, and one of the two lines was lost.
TEST_F(Files, NewLogThatCannotBeLockedIsNotMadeTheLog) {
  HookGuard guard;
  WriteBytes(log, "history\r\n");
  File file = File::OpenForUpdate(Gbk(log));
  ASSERT_TRUE(file);
  file_faults::SetHook(NoLocks);
  EXPECT_FALSE(file.InsertLine("line"));
  file_faults::SetHook(nullptr);
  EXPECT_EQ(ReadBytes(log), "history\r\n");
  EXPECT_FALSE(File::OpenForUpdate(Gbk(log)));  // still this insert's
  EXPECT_TRUE(file.InsertLine("line"));
  EXPECT_EQ(ReadBytes(log), "line\r\nhistory\r\n");
  EXPECT_FALSE(File::OpenForUpdate(Gbk(log)));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"Warning.txt"});
}

// Every system call of an insert (the open, the insert, the close) fails in
// turn, with each kind of failure. Whatever fails, the log holds either all
// of the change or none of it, and the insert says which; nothing is left
// behind, no descriptor stays open, and the log stays locked while open.
TEST_F(Files, FailingAnyCallOfAnInsertLeavesTheLogWhole) {
  struct Scenario {
    const char* what;
    std::size_t size;         // of the old log
    bool secondLine = false;  // the insert is the second one through the same File
    bool hardLink = false;    // the log has a second name: it changes in place
    bool closedDir = false;   // no new file may be made beside it: in place too
    bool otherOwner = false;  // owned by another user: the new file gets its owner
  } scenarios[] = {
      {"log", 5000},
      {"empty log", 0},
      {"second line", 5000, true},
      {"hard-linked log", 5000, false, true},
      {"hard-linked log, second line", 4096, true, true},
      {"directory closed to new files", 5000, false, false, true},
      {"directory closed to new files, second line", 70000, true, false, true},
      {"log of another owner", 5000, false, false, false, true},
  };
  const std::string other = dir / "other-name.txt";
  for (const Scenario& scenario : scenarios) {
    if (scenario.otherOwner && geteuid() != 0) {
      testing_support::SkipPart(std::string(scenario.what) +
                                ": only root can give a file to another user");
      continue;
    }
    const std::string old = RandomBytes(scenario.size, 11);
    const std::string first = scenario.secondLine ? "first\r\n" : "";
    const std::string before = first + old, after = first + "line\r\n" + old;
    auto prepare = [&] {
      fs::remove(other);
      WriteBytes(log, old);
      if (scenario.hardLink) fs::create_hard_link(log, other);
      if (scenario.otherOwner) {
        ASSERT_EQ(chown(log.c_str(), 4321, 4321), 0);
      }
    };
    // Runs one insert, the picked call failing; true when it says it
    // inserted. `calls` gets how many calls it made.
    auto insert = [&](FileFaults& faults, int k, const FileFaultKind& kind, int* calls) {
      File file;
      if (scenario.secondLine) {
        file = File::OpenForUpdate(Gbk(log));
        EXPECT_TRUE(file.InsertLine("first"));
      }
      faults.Pick(k, kind);
      if (!scenario.secondLine) file = File::OpenForUpdate(Gbk(log));
      bool inserted = file.InsertLine("line");
      if (inserted) {
        EXPECT_FALSE(CanLockElsewhere(log)) << "the log is not locked";
      }
      file.Close();
      *calls = faults.Count();
      faults.Pick(-1, kind);  // nothing more fails
      return inserted;
    };

    FileFaults faults;
    if (scenario.closedDir) faults.DenyCreating(".tmp");
    prepare();
    int calls = 0;
    ASSERT_TRUE(insert(faults, 0, {"none", 0}, &calls)) << scenario.what;
    ASSERT_EQ(ReadBytes(log), after) << scenario.what;
    std::vector<file_faults::Call> kinds;
    for (int k = 1; k <= calls; ++k) kinds.push_back(faults.CallAt(k));

    for (int k = 1; k <= calls; ++k) {
      for (const FileFaultKind& kind : kFileFaultKinds) {
        if (!Applies(kind, kinds[k - 1])) continue;
        SCOPED_TRACE(std::string(scenario.what) + ": call #" + std::to_string(k) + " (" +
                     file_faults::NameOf(kinds[k - 1]) + ") " + kind.name);
        prepare();
        int fds = OpenDescriptors(), made = 0;
        bool inserted = insert(faults, k, kind, &made);
        EXPECT_EQ(Compare(ReadBytes(log), before, after), inserted ? "with the line" : "as it was");
        if (scenario.hardLink) {
          EXPECT_EQ(fs::hard_link_count(log), 2u);
          EXPECT_EQ(ReadBytes(other), ReadBytes(log));
        }
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_EQ(OpenDescriptors(), fds);
        if (scenario.otherOwner) {
          struct stat st{};
          stat(log.c_str(), &st);
          EXPECT_EQ(st.st_uid, 4321u);
        }
      }
    }
  }
}

TEST_F(Files, LinksStayLinks) {
  std::string real = dir / "real.txt";
  WriteBytes(real, "old\r\n");
  fs::create_symlink(real, log);
  {
    File file = File::OpenForUpdate(Gbk(log));
    ASSERT_TRUE(file.InsertLine("via symlink"));
  }
  EXPECT_TRUE(fs::is_symlink(log));
  EXPECT_EQ(ReadBytes(real), "via symlink\r\nold\r\n");

  std::string other = dir / "other.txt";
  fs::create_hard_link(real, other);
  {
    File file = File::OpenForUpdate(Gbk(log));
    ASSERT_TRUE(file.InsertLine("via hard link"));
  }
  EXPECT_EQ(ReadBytes(other), "via hard link\r\nvia symlink\r\nold\r\n");
  EXPECT_EQ(fs::hard_link_count(real), 2u);
}
