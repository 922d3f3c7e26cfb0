// The alert log on real file systems that refuse writes: a full one (no
// space, or no inode left) and a read-only one. Each test mounts a small
// tmpfs of its own in a private mount namespace, so it needs root; without
// it the tests are skipped with the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "monitor/Alert.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "platform/files/Files.h"
#include "platform/sys/RunDir.h"
#include "tests/support/FileFaults.h"
#include "tests/support/MonitorWorld.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMain.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::OpenDescriptors;

namespace {

// The private mount namespace the tests mount in, for ZANTREL_REQUIRE.
struct MountNamespace {
  bool entered = false;
  bool absent = false;  // this machine does not allow it
  std::string why;
  bool ok() const { return entered; }
  bool missing() const { return absent; }
  const std::string& reason() const { return why; }
} gNamespace;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(5);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A tmpfs of 64 KiB and 32 inodes over a fresh scratch directory, seen only
// by this process.
class SmallFs : public ::testing::Test {
 protected:
  void SetUp() override {
    ZANTREL_REQUIRE(gNamespace, "no private mount namespace");
    ASSERT_EQ(mount("zantrel-test", dir.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=64k,nr_inodes=32,mode=0755"),
              0)
        << Errno("mounting a tmpfs");
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(dir.Path().c_str(), MNT_DETACH);
  }

  // Writes until the file system has no space left; false if it never said so.
  bool FillSpace() {
    int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string block(4096, 'f');
    for (std::size_t chunk : {block.size(), std::size_t{1}}) {
      while (write(fd, block.data(), chunk) > 0) {
      }
    }
    bool full = errno == ENOSPC;
    close(fd);
    return full;
  }
  // Makes empty files until no inode is left; false if it never came to that.
  bool FillInodes() {
    for (int i = 0; i < 100; ++i) {
      int fd = open((dir / ("inode" + std::to_string(i))).c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return errno == ENOSPC;
      close(fd);
    }
    return false;
  }
  void FreeAll() {
    for (const std::string& name : dir.Names()) {
      if (name == "filler" || name.starts_with("inode")) fs::remove(dir / name);
    }
  }
  bool RemountReadOnly(const std::string& target, bool bind) {
    unsigned long flags = MS_REMOUNT | MS_RDONLY | (bind ? MS_BIND : 0);
    return mount(nullptr, target.c_str(), nullptr, flags, nullptr) == 0;
  }

  TempDir dir;
  std::string log = dir / "Warning.txt";
  std::string temp = platform::TempPathFor(log);

 private:
  bool mounted_ = false;
};

// The log through the file services on a full file system: the insert says
// it failed and the log is as it was, or it says it inserted and the log has
// the line; nothing is left behind, no descriptor stays open, and once there
// is room again the next line goes in.
TEST_F(SmallFs, FullFileSystemNeverCutsTheLog) {
  struct Row {
    const char* what;
    std::size_t size;
    bool hardLink;  // a second name: the line goes in by writing over the log in place
    bool inodes;    // no inode left, rather than no space
  } rows[] = {
      {"no space", 8192, false, false},
      {"no space, log of an odd size", 5000, false, false},
      // A whole number of pages: the longer log needs a page that is not there.
      {"no space, hard-linked log", 8192, true, false},
      {"no space, hard-linked log of an odd size", 5000, true, false},
      {"no inode", 8192, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FreeAll();
    fs::remove(dir / "other-name");
    const std::string old = RandomBytes(row.size);
    WriteBytes(log, old);
    ASSERT_EQ(fs::file_size(log), row.size);
    if (row.hardLink) fs::create_hard_link(log, dir / "other-name");
    ASSERT_TRUE(row.inodes ? FillInodes() : FillSpace());

    int fds = OpenDescriptors();
    bool inserted;
    {
      platform::File file = platform::File::OpenForUpdate(platform::FromFsPath(log));
      ASSERT_TRUE(file);
      inserted = file.InsertLine("line");
    }
    std::string bytes = ReadBytes(log);
    EXPECT_EQ(bytes.size(), inserted ? old.size() + 6 : old.size());
    EXPECT_TRUE(bytes == (inserted ? "line\r\n" + old : old));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(OpenDescriptors(), fds);
    if (row.hardLink) {
      EXPECT_TRUE(ReadBytes(dir / "other-name") == bytes);
    }
    if (!row.hardLink || row.size % 4096 == 0) {
      EXPECT_FALSE(inserted);
    }

    FreeAll();
    platform::File file = platform::File::OpenForUpdate(platform::FromFsPath(log));
    EXPECT_TRUE(file.InsertLine("next"));
    EXPECT_TRUE(ReadBytes(log) == "next\r\n" + bytes);
  }
}

// Through the file services on a read-only mount, of the whole directory or
// of the log alone: nothing changes, nothing is made.
TEST_F(SmallFs, ReadOnlyLogIsLeftAlone) {
  struct Row {
    const char* what;
    bool exists;
    bool logOnly;  // the log bind-mounted read-only in a directory that takes writes
  } rows[] = {
      {"read-only file system", true, false},
      {"read-only file system, no log yet", false, false},
      {"log alone read-only", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string readOnly = row.logOnly ? log : dir.Path();
    if (row.exists) WriteBytes(log, "history\r\n");
    if (row.logOnly) {
      ASSERT_EQ(mount(log.c_str(), log.c_str(), nullptr, MS_BIND, nullptr), 0) << Errno("bind");
    }
    ASSERT_TRUE(RemountReadOnly(readOnly, row.logOnly)) << Errno("remount read-only");
    auto names = dir.Names();
    int fds = OpenDescriptors();
    text::Text path = platform::FromFsPath(log);
    if (!row.exists) {
      EXPECT_FALSE(platform::CreateNewFile(path, {}));
    }
    platform::File file = platform::File::OpenForUpdate(path);
    EXPECT_FALSE(file);
    EXPECT_FALSE(file.InsertLine("line"));
    EXPECT_FALSE(platform::WriteFile(path, text::Bytes{'x'}));
    if (row.exists) {
      EXPECT_EQ(ReadBytes(log), "history\r\n");
    }
    EXPECT_EQ(dir.Names(), names);
    EXPECT_EQ(OpenDescriptors(), fds);

    if (row.logOnly) {
      umount2(log.c_str(), MNT_DETACH);
    } else {
      ASSERT_EQ(mount(nullptr, dir.Path().c_str(), nullptr, MS_REMOUNT, nullptr), 0)
          << Errno("remount read-write");
    }
    fs::remove(log);
  }
}

// The whole alert with its log on a full, then a read-only file system: it
// sounds, shows and flashes as ever, the log keeps its history, and the
// next alert after the file system takes writes again logs there. A full
// run directory still counts as the log's place (no line); a read-only one
// sends the line to the user's data directory, and says so once.
TEST_F(SmallFs, AlertGoesOnWhenItsLogCannotBeWritten) {
  struct Row {
    const char* what;
    std::function<bool()> refuse, allow;
    bool toDataDirectory;
  } rows[] = {
      {"full", [this] { return FillSpace(); },
       [this] {
         FreeAll();
         return true;
       },
       false},
      {"read-only", [this] { return RemountReadOnly(dir.Path(), false); },
       [this] { return mount(nullptr, dir.Path().c_str(), nullptr, MS_REMOUNT, nullptr) == 0; },
       true},
  };
  const std::string history = RandomBytes(8192);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteBytes(log, history);
    ASSERT_TRUE(row.refuse());
    testing_support::MonitorWorld world;
    // The alert's run directory is the small file system.
    monitor::Context context = world.context;
    context.runDirectory = platform::FromFsPath(dir.Path());
    int fds = OpenDescriptors();
    std::size_t delays = world.clock.RequestCount();
    platform::ThreadHandle h =
        platform::StartThread([&] { monitor::RaiseAlert(context, text::FromUtf8(u8"上")); });
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(world.WaitForDelays(delays + 1));
    EXPECT_TRUE(ReadBytes(log) == history);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(world.sound.Playing());
    EXPECT_EQ(monitor::AlertFlag, 1);
    EXPECT_EQ(world.ui.StatusText(monitor::controls::状态条1, 1), text::FromUtf8(u8"正在提醒..."));
    EXPECT_TRUE(world.NextSecond());  // still flashing
    if (row.toDataDirectory) {
      const std::string line = ReadBytes(world.DataLogPath());
      EXPECT_TRUE(line.size() > 2 && line.find("\r\n") == line.size() - 2) << line;
      ASSERT_EQ(world.Told().size(), 1u);
      EXPECT_NE(world.Told()[0].find("takes no files (Read-only file system)"), std::string::npos)
          << world.Told()[0];
    } else {
      EXPECT_FALSE(fs::exists(world.DataLogPath()));
      EXPECT_TRUE(world.Told().empty());
    }
    platform::EndThread(h);
    EXPECT_TRUE(platform::JoinThread(h, 3s));
    EXPECT_EQ(OpenDescriptors(), fds);

    ASSERT_TRUE(row.allow());
    monitor::AppendAlertLog(context);
    std::string bytes = ReadBytes(log);
    EXPECT_TRUE(bytes.size() > history.size() + 2 && bytes.ends_with("\r\n" + history));
    fs::remove(log);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A process gets a mount namespace of its own only while it runs a single
  // thread: before GoogleTest or anything else starts one. Mounts made in it
  // stay private, and go away with the process.
  gNamespace.entered =
      testing_support::EnterPrivateMountNamespace(&gNamespace.why, &gNamespace.absent);
  return testing_support::RunTests(argc, argv);
}
