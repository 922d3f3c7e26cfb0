// Installing into a prefix and unpacking the archive: what lands where, the
// menu entries and where they point, and the program starting from both and
// finding its files. The prefix and the unpack folder hold characters that a
// menu entry must quote or escape, as home folders sometimes do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ProgramRunner.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMain.h"
#include "tests/support/XSession.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Env;
using testing_support::Result;
using testing_support::RunShell;
using testing_support::ShellQuote;
using testing_support::WindowNamed;
using testing_x::XSession;

const char* const kOddName = "my apps $HOME 50% it's";

// What CTest passes: the build tree and its cmake and cpack.
bool HaveBuildEnv(std::string* why) {
  for (const char* name : {"ZANTREL_BUILD_DIR", "ZANTREL_CMAKE", "ZANTREL_CPACK"}) {
    if (!std::getenv(name)) {
      *why = std::string(name) + " is not set: run this test through ctest";
      return false;
    }
  }
  return true;
}

// Every file and link below `root`, by its path relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_symlink() || !e.is_directory()) {
      out.insert(e.path().lexically_relative(root).string());
    }
  }
  return out;
}

// A PNG's width and height from its header; {0, 0} when it is none.
std::pair<int, int> PngSize(const std::string& path) {
  std::string b = ReadBytes(path);
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// The keys of a desktop entry's main group, values as written.
std::map<std::string, std::string> EntryKeys(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::string text = ReadBytes(path);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return keys;
}

// A string value as a reader of the entry sees it.
std::string Unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char c = value[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The arguments an Exec= value stands for, as menus read it: the string
// unescaped, %% read as % (also inside quotes, as GLib does), split at spaces
// outside double quotes, inside which \ escapes " ` $ \. Empty when the
// value breaks those rules or holds a field code.
std::vector<std::string> ExecArgs(const std::string& value) {
  const std::string s = Unescape(value);
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ') {
      if (inArg) args.push_back(arg);
      arg.clear();
      inArg = false;
    } else if (c == '"') {
      inArg = true;
      for (++i;; ++i) {
        if (i >= s.size()) return {};
        if (s[i] == '"') break;
        if (s[i] == '%') {
          if (i + 1 >= s.size() || s[i + 1] != '%') return {};
          ++i;
        } else if (s[i] == '\\') {
          if (i + 1 >= s.size() || std::string("\"`$\\").find(s[i + 1]) == std::string::npos) {
            return {};
          }
          ++i;
        }
        arg += s[i];
      }
    } else if (c == '%') {
      if (i + 1 >= s.size() || s[i + 1] != '%') return {};  // no field codes expected
      arg += '%';
      ++i;
      inArg = true;
    } else if (std::string("\t\"'\\><~|&;$*?#()`").find(c) != std::string::npos) {
      return {};  // reserved outside quotes
    } else {
      arg += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(arg);
  return args;
}

// Checks a menu entry: valid, and starting the program at `program`.
void ExpectEntryStarts(const std::string& entry, const std::string& program) {
  SCOPED_TRACE(entry);
  Result valid = RunShell("desktop-file-validate " + ShellQuote(entry));
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output, "");
  auto keys = EntryKeys(entry);
  EXPECT_EQ(ExecArgs(keys["Exec"]), std::vector<std::string>{program}) << keys["Exec"];
  EXPECT_EQ(Unescape(keys["TryExec"]), program);
  std::string icon = Unescape(keys["Icon"]);
  EXPECT_EQ(PngSize(icon).first, PngSize(icon).second) << icon;
  EXPECT_GE(PngSize(icon).first, 32) << icon;
  EXPECT_EQ(keys["StartupWMClass"], "zantrel");  // the class the window carries
}

// Starts `exe` from / on the session's display, as a menu would, and waits
// for the welcome box, the main window with the icon from its run directory,
// and its end on Esc.
void ExpectStartsAndFindsItsFiles(const std::string& exe) {
  XSession x;
  ZANTREL_REQUIRE(x, "no X test session");
  TempDir scratch;
  const std::string output = scratch / "output.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (chdir("/") != 0) _exit(126);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  auto reaped = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
  bool ended = false;
  unsigned long box = 0, window = 0;
  if (XSession::WaitFor(
          [&] {
            return (box = WindowNamed(testing_support::kWelcomeBoxName)) || (ended = reaped());
          },
          60s) &&
      !ended) {
    XSession::WaitFor(
        [&] {
          testing_support::PressKeys(box, "Return");
          return XSession::WaitFor([&] { return (window = WindowNamed("Zantrel")) != 0; }, 5s);
        },
        60s);
  }
  if (window != 0) {
    std::string props = testing_x::Shell("xprop -id " + std::to_string(window) +
                                         " WM_CLASS _NET_WM_ICON 2>/dev/null | head -2");
    EXPECT_NE(props.find("Icon (32 x 32)"), std::string::npos)
        << "the window has no icon: the run directory was not found\n"
        << props;
    EXPECT_NE(props.find("\"zantrel\""), std::string::npos) << props;
    testing_support::PressKeys(window, "Escape");
    ended = XSession::WaitFor(reaped, 30s);
    EXPECT_TRUE(ended) << "Esc did not end the program";
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_NE(box, 0u) << "no welcome box";
  EXPECT_NE(window, 0u) << "no main window";
  if (::testing::Test::HasFailure()) std::cerr << "program output:\n" << ReadBytes(output);
}

// What an install puts below its prefix.
const std::set<std::string> kInstalled = {
    "bin/zantrel",
    "lib/zantrel/zantrel",
    "lib/zantrel/553680.mp3",
    "lib/zantrel/zantrel.html",
    "lib/zantrel/zantrel.png",
    "lib/zantrel/zantrel.desktop",
    "share/applications/zantrel.desktop",
    "share/icons/hicolor/32x32/apps/zantrel.png",
    "share/icons/hicolor/48x48/apps/zantrel.png",
    "share/icons/hicolor/64x64/apps/zantrel.png",
    "share/icons/hicolor/128x128/apps/zantrel.png",
    "share/icons/hicolor/256x256/apps/zantrel.png",
};

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    prefix_ = *root_ / kOddName;
    if (!HaveBuildEnv(&result_.output)) return;
    // The build tree's list of installed files belongs to whoever installed
    // from it for real; the test's installs put it back as it was.
    manifest_ = Env("ZANTREL_BUILD_DIR") + "/install_manifest.txt";
    hadManifest_ = fs::exists(manifest_);
    if (hadManifest_) savedManifest_ = ReadBytes(manifest_);
    result_ = RunShell(ShellQuote(Env("ZANTREL_CMAKE")) + " --install " +
                       ShellQuote(Env("ZANTREL_BUILD_DIR")) + " --prefix " + ShellQuote(prefix_));
  }
  static void TearDownTestSuite() {
    if (hadManifest_) {
      WriteBytes(manifest_, savedManifest_);
    } else if (!manifest_.empty()) {
      std::error_code ec;
      fs::remove(manifest_, ec);
    }
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(result_.status, 0) << result_.output; }

  static inline TempDir* root_ = nullptr;
  static inline std::string prefix_, manifest_, savedManifest_;
  static inline bool hadManifest_ = false;
  static inline Result result_;
};

TEST_F(Install, RunDirectoryLinkEntryAndIconsAndNothingElse) {
  EXPECT_EQ(FilesBelow(prefix_), kInstalled);
  const std::string runDir = prefix_ + "/lib/zantrel";
  EXPECT_EQ(access((runDir + "/zantrel").c_str(), X_OK), 0);
  for (const char* name : {"553680.mp3", "zantrel.html", "zantrel.png"}) {
    EXPECT_EQ(ReadBytes(runDir + "/" + name),
              ReadBytes(Env("ZANTREL_SOURCE_DIR") + "/app/resources/" + name))
        << name;
  }
  // A relative link: the tree stays whole when staged (DESTDIR) or moved.
  std::error_code ec;
  fs::path link = fs::read_symlink(prefix_ + "/bin/zantrel", ec);
  EXPECT_FALSE(ec) << "bin/zantrel is not a link";
  EXPECT_TRUE(link.is_relative()) << link;
  EXPECT_EQ(fs::canonical(prefix_ + "/bin/zantrel", ec), fs::canonical(runDir + "/zantrel"));
  for (int size : {32, 48, 64, 128, 256}) {
    std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(PngSize(prefix_ + "/share/icons/hicolor/" + dir + "/apps/zantrel.png"),
              std::make_pair(size, size))
        << dir;
  }
  // The list of what went where, for removing it again.
  std::string manifest = ReadBytes(manifest_) + "\n";
  for (const std::string& file : FilesBelow(prefix_)) {
    EXPECT_NE(manifest.find(prefix_ + "/" + file + "\n"), std::string::npos) << file;
  }
}

TEST_F(Install, MenuEntriesAreValidAndStartTheInstalledProgram) {
  if (!testing_x::OnPath("desktop-file-validate")) {
    GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  }
  const std::string program = prefix_ + "/lib/zantrel/zantrel";
  ExpectEntryStarts(prefix_ + "/share/applications/zantrel.desktop", program);
  ExpectEntryStarts(prefix_ + "/lib/zantrel/zantrel.desktop", program);
}

TEST_F(Install, ProgramStartsThroughTheLinkOnThePath) {
  ExpectStartsAndFindsItsFiles(prefix_ + "/bin/zantrel");
}

// The alert log lives among the installed files: installing again over an
// older version must leave the history alone.
TEST_F(Install, InstallingAgainKeepsTheAlertLog) {
  const std::string log = prefix_ + "/lib/zantrel/Warning.txt";
  const std::string history = "line two\r\nline one\r\n";
  WriteBytes(log, history);
  Result again =
      RunShell(ShellQuote(Env("ZANTREL_CMAKE")) + " --install " +
               ShellQuote(Env("ZANTREL_BUILD_DIR")) + " --prefix " + ShellQuote(prefix_));
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(ReadBytes(log), history);
  EXPECT_EQ(access((prefix_ + "/lib/zantrel/zantrel").c_str(), X_OK), 0);
  std::filesystem::remove(log);
}

// A staged install (DESTDIR, as packagers make them) puts everything below
// the stage, yet the link and the menu entry hold the final paths.
TEST_F(Install, StagedInstallHoldsTheFinalPaths) {
  const std::string stage = *root_ / "stage";
  const std::string prefix = "/opt/zantrel-staged";
  Result staged =
      RunShell("DESTDIR=" + ShellQuote(stage) + " " + ShellQuote(Env("ZANTREL_CMAKE")) +
               " --install " + ShellQuote(Env("ZANTREL_BUILD_DIR")) + " --prefix " + prefix);
  ASSERT_EQ(staged.status, 0) << staged.output;
  std::set<std::string> expected;
  for (const std::string& file : kInstalled) expected.insert("opt/zantrel-staged/" + file);
  EXPECT_EQ(FilesBelow(stage), expected);
  auto keys = EntryKeys(stage + prefix + "/share/applications/zantrel.desktop");
  EXPECT_EQ(ExecArgs(keys["Exec"]), std::vector<std::string>{prefix + "/lib/zantrel/zantrel"});
  EXPECT_EQ(Unescape(keys["Icon"]), prefix + "/share/icons/hicolor/256x256/apps/zantrel.png");
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(stage + prefix + "/bin/zantrel", ec), "../lib/zantrel/zantrel");
}

class Archive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    const std::string out = *root_ / "out";
    if (!HaveBuildEnv(&result_.output)) return;
    result_ = RunShell("cd " + ShellQuote(Env("ZANTREL_BUILD_DIR")) + " && " +
                       ShellQuote(Env("ZANTREL_CPACK")) + " -G TGZ -B " + ShellQuote(out));
    if (result_.status != 0) return;
    for (auto& e : fs::directory_iterator(out)) {
      if (e.path().string().ends_with(".tar.gz")) archive_ = e.path().string();
    }
    if (archive_.empty()) {
      result_ = {1, "cpack made no .tar.gz:\n" + result_.output};
      return;
    }
    unpacked_ = *root_ / kOddName;
    fs::create_directory(unpacked_);
    result_ = RunShell("tar -xzf " + ShellQuote(archive_) + " -C " + ShellQuote(unpacked_));
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(result_.status, 0) << result_.output; }

  // The one folder at the archive's top, as unpacked.
  static std::string Top() {
    std::string top;
    for (auto& e : fs::directory_iterator(unpacked_)) top = e.path().string();
    return top;
  }

  static inline TempDir* root_ = nullptr;
  static inline std::string archive_, unpacked_;
  static inline Result result_;
};

TEST_F(Archive, TopFolderIsTheRunDirectory) {
  Result list = RunShell("tar -tzf " + ShellQuote(archive_));
  ASSERT_EQ(list.status, 0) << list.output;
  const std::string top = fs::path(archive_).filename().string().substr(
      0, fs::path(archive_).filename().string().size() - 7);
  std::set<std::string> entries;
  std::size_t at = 0, end;
  while ((end = list.output.find('\n', at)) != std::string::npos) {
    entries.insert(list.output.substr(at, end - at));
    at = end + 1;
  }
  entries.erase(top + "/");
  EXPECT_EQ(entries,
            (std::set<std::string>{top + "/zantrel", top + "/553680.mp3", top + "/zantrel.html",
                                   top + "/zantrel.png", top + "/add-to-menu.sh"}));
  EXPECT_EQ(access((Top() + "/zantrel").c_str(), X_OK), 0);
  EXPECT_EQ(access((Top() + "/add-to-menu.sh").c_str(), X_OK), 0);
}

TEST_F(Archive, UnpackedProgramStarts) { ExpectStartsAndFindsItsFiles(Top() + "/zantrel"); }

TEST_F(Archive, AddToMenuWritesAnEntryForTheUnpackedFolder) {
  if (!testing_x::OnPath("desktop-file-validate")) {
    GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  }
  const std::string data = *root_ / "data";
  for (int round = 0; round < 2; ++round) {  // a second run replaces the first entry
    Result r =
        RunShell("XDG_DATA_HOME=" + ShellQuote(data) + " " + ShellQuote(Top() + "/add-to-menu.sh"));
    ASSERT_EQ(r.status, 0) << r.output;
  }
  ExpectEntryStarts(data + "/applications/zantrel.desktop", Top() + "/zantrel");
  EXPECT_EQ(FilesBelow(Top()).count("zantrel.desktop"), 0u) << "the folder is left as unpacked";
  std::set<std::string> apps = FilesBelow(data + "/applications");
  apps.erase("mimeinfo.cache");  // update-desktop-database's, where installed
  EXPECT_EQ(apps, std::set<std::string>{"zantrel.desktop"});
}

}  // namespace
