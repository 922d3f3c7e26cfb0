// The Debian package, made by cpack from this build tree: its control
// fields, what it holds with which owner and mode, the checks of Debian's
// and the desktop's validators, and the program unpacked from it started
// with its folder read-only, as installed for every user: its alert log goes
// to the user's data directory.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Text.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/ProgramTest.h"
#include "tests/support/Sandbox.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSession.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;

constexpr auto kLong = 30s;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The package, made once for every test of this file, and unpacked.
struct Built {
  std::string why;  // empty when it was made
  TempDir root;
  std::string deb, unpacked;
};

const Built& ThePackage() {
  static Built* built = [] {
    auto* b = new Built;
    for (const char* name : {"ZANTREL_BUILD_DIR", "ZANTREL_CPACK", "ZANTREL_VERSION"}) {
      if (Env(name).empty()) {
        b->why = std::string(name) + " is not set: run this test through ctest";
        return b;
      }
    }
    if (!testing_x::OnPath("dpkg-shlibdeps")) {
      b->why = "dpkg-shlibdeps is not installed (dpkg-dev; tools/deps.sh installs it)";
      return b;
    }
    const std::string out = b->root / "out";
    Result made = RunShell("cd " + ShellQuote(Env("ZANTREL_BUILD_DIR")) + " && " +
                           ShellQuote(Env("ZANTREL_CPACK")) + " -G DEB -B " + ShellQuote(out));
    if (made.status != 0) {
      b->why = "cpack -G DEB failed:\n" + made.output;
      return b;
    }
    for (auto& e : fs::directory_iterator(out)) {
      if (e.path().extension() == ".deb") b->deb = e.path().string();
    }
    if (b->deb.empty()) {
      b->why = "cpack made no .deb:\n" + made.output;
      return b;
    }
    b->unpacked = b->root / "root";
    Result x = RunShell("dpkg-deb -x " + ShellQuote(b->deb) + " " + ShellQuote(b->unpacked));
    if (x.status != 0) b->why = "dpkg-deb -x failed:\n" + x.output;
    return b;
  }();
  return *built;
}

std::string Architecture() { return Trimmed(RunShell("dpkg --print-architecture").output); }

class PackageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const Built& built = ThePackage();
    ASSERT_TRUE(built.why.empty()) << built.why;
    deb_ = built.deb;
    root_ = built.unpacked;
  }
  std::string Field(const std::string& name) const {
    return Trimmed(RunShell("dpkg-deb -f " + ShellQuote(deb_) + " " + name).output);
  }
  std::string deb_, root_;
};

// The Debian release this machine runs, as the package's revision names it:
// "~deb13" on Debian 13; empty elsewhere.
std::string ReleaseSuffix() {
  std::map<std::string, std::string> fields;
  std::string line;
  for (char c : ReadBytes("/etc/os-release") + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    const auto eq = line.find('=');
    if (eq != std::string::npos) {
      std::string v = line.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      fields[line.substr(0, eq)] = v;
    }
    line.clear();
  }
  return fields["ID"] == "debian" && !fields["VERSION_ID"].empty() ? "~deb" + fields["VERSION_ID"]
                                                                   : "";
}

// Depends as groups of alternatives, each name without its version.
std::vector<std::vector<std::string>> DependsGroups(const std::string& depends) {
  std::vector<std::vector<std::string>> groups(1);
  std::string name;
  bool inVersion = false;
  auto endName = [&] {
    if (!name.empty()) groups.back().push_back(name);
    name.clear();
  };
  for (char c : depends) {
    if (c == '(') inVersion = true;
    if (inVersion) {
      if (c == ')') inVersion = false;
      continue;
    }
    if (c == ',') {
      endName();
      groups.emplace_back();
    } else if (c == '|' || c == ' ' || c == '\n') {
      endName();
    } else {
      name += c;
    }
  }
  endName();
  return groups;
}

TEST_F(PackageFiles, ControlFieldsNameTheReleaseTheLibrariesAndWhatIsLoadedAtRunTime) {
  const std::string version = Env("ZANTREL_VERSION") + "-1" + ReleaseSuffix();
  const std::string arch = Architecture();
  EXPECT_EQ(fs::path(deb_).filename(), "zantrel_" + version + "_" + arch + ".deb");
  EXPECT_EQ(Field("Package"), "zantrel");
  EXPECT_EQ(Field("Version"), version);
  EXPECT_EQ(Field("Architecture"), arch);
  EXPECT_NE(Field("Maintainer").find('<'), std::string::npos) << Field("Maintainer");
  EXPECT_NE(Field("Description").find("\n"), std::string::npos) << "no long description";

  const std::string depends = Field("Depends");
  const auto groups = DependsGroups(depends);
  std::set<std::string> names;
  for (const auto& group : groups) names.insert(group.begin(), group.end());

  // The package that holds each library the program links, on this release
  // (whose names differ: libcurl4 on Debian 12, libcurl4t64 on 13).
  const std::string program = root_ + "/usr/lib/zantrel/zantrel";
  Result needed = RunShell("readelf -d -W " + ShellQuote(program) +
                           " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]$/\\1/p'");
  ASSERT_EQ(needed.status, 0) << needed.output;
  Result paths = RunShell("ldd " + ShellQuote(program));
  ASSERT_EQ(paths.status, 0) << paths.output;
  std::size_t libraries = 0;
  std::string soname;
  for (char c : needed.output) {
    if (c != '\n') {
      soname += c;
      continue;
    }
    SCOPED_TRACE(soname);
    // "\tlibcurl.so.4 => /lib/x86_64-linux-gnu/libcurl.so.4 (0x...)"
    const auto at = paths.output.find("\t" + soname + " => ");
    ASSERT_NE(at, std::string::npos) << paths.output;
    std::string path = paths.output.substr(at + soname.size() + 5);
    path = path.substr(0, path.find(' '));
    // Packages name the file below /lib or /usr/lib, depending on the release.
    const std::string other = path.starts_with("/usr/")  ? path.substr(4)
                              : path.starts_with("/lib") ? "/usr" + path
                                                         : path;
    Result owner = RunShell(
        "dpkg-query -S " + ShellQuote(path) + " || dpkg-query -S " + ShellQuote(other), false);
    ASSERT_EQ(owner.status, 0) << "no package holds " << path;
    std::string package = owner.output.substr(0, owner.output.find_first_of(":,"));
    EXPECT_TRUE(names.count(package))
        << package << " (" << path << ") missing from Depends: " << depends;
    ++libraries;
    soname.clear();
  }
  EXPECT_GE(libraries, 5u) << needed.output;
  // Loaded at run time, so found by no library.
  for (const char* wanted : {"qt6-qpa-plugins", "fonts-wqy-microhei", "ca-certificates"}) {
    EXPECT_TRUE(names.count(wanted)) << wanted << " missing from Depends: " << depends;
  }
  EXPECT_NE(depends.find("fonts-wqy-microhei |"), std::string::npos) << "no other font will do";
  // Each group's first choice is a package of this release: installed here,
  // where the program was built and tested.
  for (const auto& group : groups) {
    ASSERT_FALSE(group.empty()) << depends;
    Result status = RunShell("dpkg-query -W -f='${Status}' " + ShellQuote(group[0]), false);
    EXPECT_EQ(status.output, "install ok installed") << group[0] << " is not installed here";
  }
}

TEST_F(PackageFiles, HoldsTheProgramItsLaunchersAndDocumentsOwnedByRoot) {
  Result list = RunShell("dpkg-deb -c " + ShellQuote(deb_));
  ASSERT_EQ(list.status, 0) << list.output;
  std::map<std::string, std::string> modes;  // path -> mode string
  std::string line;
  for (char c : list.output) {
    if (c != '\n') {
      line += c;
      continue;
    }
    // drwxr-xr-x root/root 0 2026-12-13 10:27 ./usr/ [-> target]
    char mode[16] = {}, owner[64] = {};
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%15s %63s %*s %*s %*s %n", mode, owner, &pathAt) >= 2) {
      std::string path = line.substr(static_cast<std::size_t>(pathAt));
      EXPECT_STREQ(owner, "root/root") << path;
      auto arrow = path.find(" -> ");
      if (arrow != std::string::npos) path = path.substr(0, arrow);
      if (path.ends_with("/") && path.size() > 2) path.pop_back();
      modes[path] = mode;
    }
    line.clear();
  }
  const std::map<std::string, std::string> files = {
      {"./usr/bin/zantrel", "lrwxrwxrwx"},
      {"./usr/lib/zantrel/zantrel", "-rwxr-xr-x"},
      {"./usr/lib/zantrel/553680.mp3", "-rw-r--r--"},
      {"./usr/lib/zantrel/zantrel.html", "-rw-r--r--"},
      {"./usr/lib/zantrel/zantrel.png", "-rw-r--r--"},
      {"./usr/share/applications/zantrel.desktop", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/32x32/apps/zantrel.png", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/48x48/apps/zantrel.png", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/64x64/apps/zantrel.png", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/128x128/apps/zantrel.png", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/256x256/apps/zantrel.png", "-rw-r--r--"},
      {"./usr/share/metainfo/org.example.zantrel.metainfo.xml", "-rw-r--r--"},
      {"./usr/share/man/man1/zantrel.1.gz", "-rw-r--r--"},
      {"./usr/share/doc/zantrel/copyright", "-rw-r--r--"},
      {"./usr/share/doc/zantrel/changelog.Debian.gz", "-rw-r--r--"},
  };
  std::map<std::string, std::string> notDirectories;
  for (const auto& [path, mode] : modes) {
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << path;
    } else {
      notDirectories[path] = mode;
    }
  }
  EXPECT_EQ(notDirectories, files);

  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(root_ + "/usr/bin/zantrel", ec), "../lib/zantrel/zantrel");
  // Stripped: no symbol table, no debug information.
  Result sections = RunShell("readelf -S -W " + ShellQuote(root_ + "/usr/lib/zantrel/zantrel"));
  ASSERT_EQ(sections.status, 0) << sections.output;
  EXPECT_EQ(sections.output.find(".symtab"), std::string::npos);
  EXPECT_EQ(sections.output.find(".debug_"), std::string::npos);
  // Compressed as gzip -9n does: best, no name, no time stamp.
  for (const char* gz :
       {"/usr/share/doc/zantrel/changelog.Debian.gz", "/usr/share/man/man1/zantrel.1.gz"}) {
    const std::string bytes = ReadBytes(root_ + gz);
    ASSERT_GT(bytes.size(), 10u) << gz;
    EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08") << gz;
    EXPECT_EQ(bytes[3] & 0x08, 0) << gz << " holds a file name";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << gz << " holds a time stamp";
    EXPECT_EQ(bytes[8], 2) << gz << " is not compressed at the best level";
  }
  const std::string changelog =
      RunShell("zcat " + ShellQuote(root_ + "/usr/share/doc/zantrel/changelog.Debian.gz")).output;
  EXPECT_TRUE(
      changelog.starts_with("zantrel (" + Env("ZANTREL_VERSION") + "-1" + ReleaseSuffix() + ") "))
      << changelog;
  const std::string copyright = ReadBytes(root_ + "/usr/share/doc/zantrel/copyright");
  EXPECT_TRUE(copyright.starts_with(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  EXPECT_NE(copyright.find("Duktape"), std::string::npos) << "the engine compiled in";
  // The menu entry names the command and the icon, both found in /usr.
  const std::string entry = ReadBytes(root_ + "/usr/share/applications/zantrel.desktop");
  for (const char* key : {"\nExec=zantrel\n", "\nTryExec=zantrel\n", "\nIcon=zantrel\n"}) {
    EXPECT_NE(entry.find(key), std::string::npos) << key << "\n" << entry;
  }
}

// lintian with no error, appstreamcli and desktop-file-validate with no
// complaint; lintian's warnings are printed for the record.
TEST_F(PackageFiles, DebianAndDesktopValidatorsPass) {
  struct Row {
    const char* tool;
    std::string command;
  } rows[] = {
      {"lintian", "lintian --allow-root " + ShellQuote(deb_)},
      // Without the network the validator cannot reach URLs; it checks the rest.
      {"appstreamcli",
       "appstreamcli validate --no-net --pedantic " +
           ShellQuote(root_ + "/usr/share/metainfo/org.example.zantrel.metainfo.xml")},
      {"desktop-file-validate",
       "desktop-file-validate " + ShellQuote(root_ + "/usr/share/applications/zantrel.desktop")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool);
    if (!testing_x::OnPath(row.tool)) {
      ADD_FAILURE() << row.tool << " is not installed: tools/deps.sh installs it";
      continue;
    }
    Result r = RunShell(row.command);
    EXPECT_EQ(r.status, 0) << r.output;
    std::cout << row.tool << ":\n" << r.output << "\n";
    EXPECT_EQ(r.output.find("\nE: "), std::string::npos) << r.output;
    EXPECT_FALSE(r.output.starts_with("E: ")) << r.output;
  }
}

// The program unpacked from the package, its folder read-only as a system's
// /usr is to users, against the fake exchange: each alert's line goes at the
// top of Warning.txt in the data directory, which the first alert makes;
// the program's folder gets nothing; stderr says once where the log is.
class PackageRun : public ProgramTest {
 protected:
  void SetUp() override {
    const Built& built = ThePackage();
    ASSERT_TRUE(built.why.empty()) << built.why;
    ProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runDir_ = built.unpacked + "/usr/lib/zantrel";
    // A private mount namespace is part of the sandbox: the read-only view
    // is this process's and its children's alone.
    ASSERT_EQ(mount(runDir_.c_str(), runDir_.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    mounted_ = true;
    ASSERT_EQ(mount(nullptr, runDir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0)
        << std::strerror(errno);
  }
  void TearDown() override {
    ProgramTest::TearDown();
    if (mounted_) umount2(runDir_.c_str(), MNT_DETACH);
  }

  std::string runDir_;
  bool mounted_ = false;
};

TEST_F(PackageRun, ReadOnlyFolderSendsTheAlertLogToTheDataDirectory) {
  TempDir user;
  const std::string home = user / "home";  // not there yet: the first alert makes it
  const std::string log = home + "/.local/share/zantrel/Warning.txt";
  fake_->SetDefault(TickerAnswer::PriceText("6.5"));
  ASSERT_NO_FATAL_FAILURE(
      StartProgram(ProgramRunner::InPlace{ThePackage().unpacked + "/usr/bin/zantrel"},
                   {"HOME=" + home, "XDG_DATA_HOME"}));

  struct Row {
    const char* price;
    bool rise;
  } rows[] = {{"7", true}, {"5", false}};
  std::vector<std::string> lines;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.price);
    fake_->SetDefault(TickerAnswer::PriceText("6.5"));
    const std::size_t before = fake_->RequestCount();
    app_->Click(layout::kButton);
    ASSERT_TRUE(fake_->WaitForRequests(before + 1, kLong)) << "no request after Start";
    ASSERT_TRUE(WaitUntil([&] { return app_->Caption() == CaptionFor("6.5"); }, kLong))
        << app_->Caption();
    fake_->SetDefault(TickerAnswer::PriceText(row.price));
    ASSERT_TRUE(WaitUntil([&] { return app_->Above(); }, kLong)) << "no alert";
    ASSERT_TRUE(
        WaitUntil([&] { return LogLines(ReadBytes(log)).size() == lines.size() + 1; }, kLong))
        << "no line in " << log;
    auto now = LogLines(ReadBytes(log));
    const std::string head =
        text::FromUtf8(Utf8(u8"货币对：eos_usd----类型：quarter----当前价格：$") + row.price +
                       Utf8(u8"----上涨至：7----下跌至：5----"));
    EXPECT_TRUE(now[0].starts_with(head)) << text::ToUtf8(now[0]);
    EXPECT_EQ(std::vector<std::string>(now.begin() + 1, now.end()), lines);
    lines = now;
    app_->Click(layout::kButton);  // Stop
    ASSERT_TRUE(WaitUntil([&] { return !app_->Above(); }, kLong)) << "Stop did not end the alert";
  }

  EXPECT_FALSE(fs::exists(runDir_ + "/Warning.txt"));
  EXPECT_EQ(fs::status(home + "/.local/share/zantrel").permissions() & fs::perms::all,
            fs::perms::owner_all);
  const std::string output = app_->Output();
  const std::string told = "zantrel: the alert log is " + log + ": " + runDir_ +
                           " takes no files (Read-only file system)";
  const auto first = output.find(told);
  EXPECT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.find(told, first + 1), std::string::npos) << "told more than once:\n" << output;
  app_->Keys("Escape");
  EXPECT_EQ(app_->WaitExit(kLong), 0);
}

}  // namespace
