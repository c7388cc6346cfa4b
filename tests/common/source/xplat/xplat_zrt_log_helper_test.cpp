/*
 * Tests ZRTLogHelper's log set-up inside a temporary platform root. The fixture writes the sample
 * configuration into a bundle, a set-up call is run, and the test reads the log back through
 * LogLines to check the files' modes, owners, banner lines and masked messages. Most set-up tests
 * need root. Several fork a child (ForkedBody, or a copy of this binary run as nobody) to stage
 * another user's process, a held lock or a swapped folder while the set-up runs. The fixture-less
 * TEST cases check keyword formats, level mapping, level names and the home-based log location.
 */
#include "common/source/xplat/xplat_zrt_log_helper.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/os_utils.h"
#include "logging/capturing_appender.h"
#include "logging/log_layout.h"
#include "logging/log_statement_manager.h"
#include "logging/tolmutils/osx/file_utils.h"
#include "platform/build_settings.h"
#include "support/child_process.h"
#include "support/forked_body.h"
#include "support/test_support.h"

namespace {

using Quoventa::Log::Logger;
using Quoventa::Log::LogLevel;
using QvTest::CapturedLog;
using QvTest::ReadFile;
using QvTest::ScopedEnv;
using QvTest::ScopedPlatformRoot;
using QvTest::TempDir;
using QvTest::WriteFile;
namespace fs = boost::filesystem;

// The uid used as owner of planted links and of nobody's home, and as the user of forked children.
constexpr uid_t kNobody = 65534;
// Set for a copy of this program that plays the user's process of a test; it
// names the platform root of the test that started it.
constexpr char kUserCopyRoot[] = "QV_TEST_LOG_USER_COPY_ROOT";

// One parsed log line: the level word that follows the logger name, and everything after the
// closing "] " as the message.
struct Line {
  std::string level;
  std::string message;
};

// What lstat reports without following a final link. The mode keeps only the permission, set-id
// and sticky bits, so it compares directly against 0666 or 01777. A missing path gives the
// all-false, zero default.
struct EntryState {
  bool exists = false;
  bool link = false;
  unsigned mode = 0;
  uid_t owner = 0;
};

EntryState StateOf(const std::string& path) {
  struct stat st {};
  // lstat rather than stat, so a link reports itself and never its target's mode or owner.
  if (lstat(path.c_str(), &st) != 0) return {};
  return {true, S_ISLNK(st.st_mode), static_cast<unsigned>(st.st_mode & 07777), st.st_uid};
}

// The lines of a log written with the sample configuration, each checked
// against its layout; what follows the level bracket is the message.
std::vector<Line> LogLines(const std::string& path, const std::string& app_name,
                           const std::string& logger) {
  std::vector<Line> lines;
  const std::optional<std::string> text = ReadFile(path);
  // A missing file gives no lines, which the tests then see as an empty message list rather than
  // as a failure here.
  if (!text) return lines;
  // Every line must start, after the layout's own prefix, with "[app] [logger ". For example, app
  // "Launcher App" and logger "LauncherApp" turn "[Launcher App] [LauncherApp ERROR] msg" into
  // level "ERROR" and message "msg".
  const std::string prefix = "[" + app_name + "] [" + logger + " ";
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    std::string rest;
    const bool ok =
        QvTest::SplitLayoutPrefix(line, rest) && rest.compare(0, prefix.size(), prefix) == 0;
    // The search for "] " starts past the prefix, so brackets inside the names cannot end the
    // level early. A line failing the prefix check gets npos and falls into the same failure
    // branch.
    const size_t close = ok ? rest.find("] ", prefix.size()) : std::string::npos;
    if (close == std::string::npos) {
      // ADD_FAILURE rather than an assertion, so every malformed line is reported and the rest are
      // still collected.
      ADD_FAILURE() << "line not in the layout: " << line;
      continue;
    }
    lines.push_back({rest.substr(prefix.size(), close - prefix.size()), rest.substr(close + 2)});
  }
  return lines;
}

std::vector<std::string> Messages(const std::vector<Line>& lines) {
  std::vector<std::string> messages;
  for (const Line& line : lines) messages.push_back(line.message);
  return messages;
}

// The banner lines each set-up writes before any message, in order. They are a start line padded
// with 24 '=' on each side, the version, OS facts read from OSUtils so they match the machine, the
// running mode ("root" or "user"), the build mode, and a 66-character rule.
std::vector<std::string> Header(const std::string& name, const std::string& mode) {
  return {
      std::string(24, '=') + " Start " + name + " " + std::string(24, '='),
      "Version : 2.19.0.5",
      "OS-Name : Mac",
      "OS-Version : " + Quoventa::ZRTUtils::OSUtils::GetOSVersion(""),
      "OS-Locale : " + Quoventa::ZRTUtils::OSUtils::GetLocale(""),
      "Running-Mode : " + mode,
      "Build-Mode : Release",
      std::string(66, '='),
  };
}

// A temporary platform root holding a bundle with the sample configuration,
// readable by everyone, with nobody on the console. subPath() leads from the
// program's folder to the bundle, as the launcher's sub-path does.
class LogSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without test hooks every fixture test is skipped before anything is written.
    if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
    // The copy run as nobody returns here, so it writes no bundle into its own root. It reaches
    // the parent's root through kUserCopyRoot instead.
    if (std::getenv(kUserCopyRoot) != nullptr) return;  // the user's copy works in the parent's root
    // A 022 mask keeps the expected modes independent of the caller's mask, and TearDown puts the
    // old one back. The root gets 0755 so nobody's processes can pass through it.
    old_mask_ = umask(0022);
    chmod(root_.path().c_str(), 0755);
    const std::optional<std::string> sample =
        ReadFile(std::string(QV_TEST_SOURCE_DIR) + "/resources/bundle/SetupRes/qv.logconfig");
    ASSERT_TRUE(sample);
    WriteFile(root_.Host("/bundle/SetupRes/qv.logconfig"), *sample);
    // The sub-path is relative to the running program's parent folder, so the set-up calls reach
    // the bundle inside the temporary root.
    sub_path_ =
        fs::relative(root_.Host("/bundle"), Quoventa::TolmUtils::FileUtils::GetAppParentPath())
            .string();
  }
  void TearDown() override { umask(old_mask_); }

  std::string Logs(const std::string& relative = "") const {
    // Returns the machine-wide log folder under the root, optionally with a part inside it; for
    // example, Logs("JORV") is <root>/Library/Logs/Quoventa/JORV.
    return root_.Host("/Library/Logs/Quoventa") + (relative.empty() ? "" : "/" + relative);
  }

  // A folder or file outside the log tree that planted links aim at.
  void MakeVictims() {
    // The victim has fixed content and strict modes (0600 inside a 0700 folder), so any write,
    // mode change or new entry caused by a followed link is detectable.
    WriteFile(root_.Host("/victim/file"), "precious");
    chmod(root_.Host("/victim/file").c_str(), 0600);
    chmod(root_.Host("/victim").c_str(), 0700);
  }
  void ExpectVictimsUntouched(const std::string& row) {
    EXPECT_EQ(ReadFile(root_.Host("/victim/file")), std::optional<std::string>("precious")) << row;
    EXPECT_EQ(StateOf(root_.Host("/victim/file")).mode, 0600u) << row;
    EXPECT_EQ(StateOf(root_.Host("/victim")).mode, 0700u) << row;
    // Exactly one entry is expected; a log or lock file created through a link into this folder
    // would show up as a second.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(root_.Host("/victim")), fs::directory_iterator()), 1)
        << row << ": nothing but the file";
  }

  const std::string& subPath() const { return sub_path_; }

  // The home folder of nobody under the platform root, made and given to nobody.
  std::string NobodysHome() {
    // The folder these tests use as nobody's home is owned by nobody, so the set-up meets it as
    // that user's own.
    const std::string home = root_.Host("/nonexistent");
    fs::create_directories(home);
    EXPECT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    return home;
  }

  ScopedPlatformRoot root_;
  // No console user, so set-up runs in these tests write into the machine's log folder unless a
  // test names one.
  ScopedEnv console_{"QV_CONSOLE_USER", std::string()};
  // LogPath and AppName start unset; LauncherAppAsRoot checks that the set-up leaves them that
  // way.
  ScopedEnv log_path_{"LogPath", std::nullopt};
  ScopedEnv app_name_{"AppName", std::nullopt};
  std::string sub_path_;
  mode_t old_mask_ = 0;
};

TEST_F(LogSetUp, LauncherAppAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ZRTLogHelper helper;
  // The same keyword is inserted twice to show a duplicate is harmless: the expected line has the
  // value masked once.
  helper.InsertKeywordsToMask("--token", ZRTLogHelper::CommandLine);
  helper.InsertKeywordsToMask("--token", ZRTLogHelper::CommandLine);
  helper.InsertKeywordsToMask("password", ZRTLogHelper::JsonString);
  // A set-up call returns 1 on success and 0 when it refuses.
  ASSERT_EQ(helper.LauncherAppLogSetup("LauncherApp", true, subPath()), 1);

  // The expected line shows "abc,d" masked as a whole, comma included, up to the following space.
  const std::string line = LogStatementManager::LogStatement(
      "[", "main", "]", " ", "Launching JORV Installer:", "/x/Installer --token=abc,d --silent");
  Logger::GenericLog(line.c_str(), Quoventa::Log::Info);
  // The quoted JSON value "p,w}" is masked as a whole despite the comma and brace inside it.
  Logger::GenericLog("[ main ]   {\"password\":\"p,w}\"} ", Quoventa::Log::Error);
  // Debug lies under the sample configuration's level, so this line must not appear among the
  // expected messages.
  Logger::GenericLog("below the configured level", Quoventa::Log::Debug);
  using namespace Quoventa::ZRTUtils;
  // A line from the utility log channel lands in the same file, at WARN.
  LogUtils::Logging(LOGLEVEL_WARN, UtilsLogStatementManager::LogStatement("[", "Copy", "]"),
                    std::string(), "utility line");

  // The variables are gone again, as they were before.
  EXPECT_EQ(std::getenv("LogPath"), nullptr);
  EXPECT_EQ(std::getenv("AppName"), nullptr);

  // The log and lock files are shared 0666. Both Quoventa folders are 01777: world-writable, but
  // with the sticky bit so nobody removes another user's files. Library/Logs stays 0755.
  struct Case {
    std::string path;
    unsigned mode;
  } cases[] = {
      {Logs("JORV/LauncherApp.log"), 0666},
      {Logs("JORV/LauncherApp.log.lock"), 0666},
      {Logs("JORV"), 01777},
      {Logs(), 01777},
      {root_.Host("/Library/Logs"), 0755},
  };
  for (const Case& c : cases) {
    const EntryState state = StateOf(c.path);
    EXPECT_TRUE(state.exists && !state.link) << c.path;
    EXPECT_EQ(state.mode, c.mode) << c.path;
  }
  // The lock file exists only for locking and holds no bytes.
  EXPECT_EQ(ReadFile(Logs("JORV/LauncherApp.log.lock")), std::optional<std::string>(""));

  std::vector<std::string> expected = Header("LauncherApp", "root");
  expected.push_back("[ main ]   Launching JORV Installer: /x/Installer --token=***** --silent ");
  expected.push_back("[ main ]   {\"password\":\"*****\"} ");
  expected.push_back("[ Copy ]   utility line ");
  const std::vector<Line> lines =
      LogLines(Logs("JORV/LauncherApp.log"), "Launcher App", "LauncherApp");
  EXPECT_EQ(Messages(lines), expected);
  ASSERT_EQ(lines.size(), expected.size());
  // The Error line is second to last, since the Debug line was dropped and the utility line
  // follows it.
  EXPECT_EQ(lines[expected.size() - 2].level, "ERROR");
  EXPECT_EQ(lines.back().level, "WARN");
}

// Static objects of the log and of log4cplus are torn down at exit; a crash
// there would replace the installer's exit code handed back by the launcher.
TEST_F(LogSetUp, ExitCodeSurvivesTheTearDown) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Forking keeps the teardown of static objects out of the test runner.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZRTLogHelper helper;
    // _exit(10) reports a failed set-up without running exit handlers. Only std::exit(42), which
    // does run them, can produce 42, so 42 shows both set-up and teardown completed.
    if (helper.LauncherAppLogSetup("LauncherApp", true, subPath()) != 1) _exit(10);
    Logger::GenericLog("last line", Quoventa::Log::Info);
    std::exit(42);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A crash at exit ends the child by a signal, so WIFEXITED is false and the raw status is
  // printed.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST_F(LogSetUp, WithoutHeaderTheStartLineOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ZRTLogHelper helper;
  ASSERT_EQ(helper.LauncherAppLogSetup("LauncherApp", false, subPath()), 1);
  // With the header flag false, only the start line of the banner is written.
  EXPECT_EQ(Messages(LogLines(Logs("JORV/LauncherApp.log"), "Launcher App", "LauncherApp")),
            std::vector<std::string>{Header("LauncherApp", "root").front()});
}

TEST_F(LogSetUp, ExistingLogFileIsKeptAndMadeShared) {
  // An earlier log with mode 0600 must keep its content and become 0666.
  WriteFile(Logs("JORV/LauncherApp.log"), "earlier\n");
  chmod(Logs("JORV/LauncherApp.log").c_str(), 0600);
  ZRTLogHelper helper;
  std::string log_file_path;
  EXPECT_EQ(helper.CreateAndSetLogFilePathPermissions("LauncherApp.log", "JORV", log_file_path), 1);
  EXPECT_EQ(log_file_path, Logs("JORV/LauncherApp.log"));
  EXPECT_EQ(ReadFile(log_file_path), std::optional<std::string>("earlier\n"));
  // This call sets up paths and modes only; it creates no lock file.
  EXPECT_FALSE(StateOf(log_file_path + ".lock").exists);
  EXPECT_EQ(StateOf(log_file_path).mode, 0666u);
  EXPECT_EQ(StateOf(Logs("JORV")).mode, 01777u);
  EXPECT_EQ(StateOf(Logs()).mode, 01777u);
}

TEST_F(LogSetUp, PlantedLinksAreNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's links";
  struct Case {
    const char* row;
    const char* link;    // under the log location
    const char* target;  // under the platform root
    bool hard;
  } cases[] = {
      {"log file is a link", "JORV/LauncherApp.log", "/victim/file", false},
      {"lock file is a link", "JORV/LauncherApp.log.lock", "/victim/file", false},
      {"log file has a second name", "JORV/LauncherApp.log", "/victim/file", true},
      {"log folder is a link", "JORV", "/victim", false},
      {"maker's folder is a link", "", "/victim", false},
  };
  // Each row starts from a fresh log tree and victim, then plants one link where the set-up
  // expects a file or folder. The empty link row plants the Quoventa folder itself.
  for (const Case& c : cases) {
    fs::remove_all(root_.Host("/Library"));
    fs::remove_all(root_.Host("/victim"));
    MakeVictims();
    const std::string link = Logs(c.link);
    fs::create_directories(fs::path(link).parent_path());
    const std::string target = root_.Host(c.target);
    if (c.hard) {
      // A hard link gives the victim a second name in the log folder. lstat shows it as a plain
      // regular file, so this row is not caught by looking for links alone.
      ASSERT_EQ(::link(target.c_str(), link.c_str()), 0) << c.row;
    } else {
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << c.row;
      // Symlinks are handed to nobody so they look like another user's plant, not root's own.
      ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0) << c.row;
    }
    ZRTLogHelper helper;
    // The refused set-up must return 0, and the Fatal line after it must reach neither victim.
    EXPECT_EQ(helper.LauncherAppLogSetup("LauncherApp", true, subPath()), 0) << c.row;
    Logger::GenericLog("a line that must go nowhere", Quoventa::Log::Fatal);
    ExpectVictimsUntouched(c.row);
    // Hard-link rows are exempt, since a second name never shows as a link.
    EXPECT_TRUE(StateOf(link).link || c.hard) << c.row << ": the plant stays as it was";
  }
}

// The set-up checks the log tree, then reads its configuration, and only then
// opens the log. Held between the two (its configuration is a FIFO), it meets a
// tree the folder's owner has just swapped: no line of root reaches the victim.
TEST_F(LogSetUp, SwapAfterTheChecksNeverRedirectsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root and the other user nobody";
  ScopedEnv console("QV_CONSOLE_USER", std::string("nobody"));
  // With nobody as console user, the log tree lies in nobody's home, where its owner may rename or
  // replace entries.
  const std::string jorv = root_.Host("/nonexistent/Library/Logs/Quoventa/JORV");
  const std::string log = jorv + "/LauncherApp.log";
  const std::string victim = root_.Host("/victim/file");
  const auto plant_link = [](const std::string& target, const std::string& at) {
    EXPECT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
    EXPECT_EQ(lchown(at.c_str(), kNobody, kNobody), 0) << at;
  };
  struct Case {
    const char* row;
    std::function<void()> swap;
  } cases[] = {
      {"the log folder becomes a link",
       [&] {
         fs::rename(jorv, jorv + ".old");
         plant_link(root_.Host("/victim"), jorv);
       }},
      {"the log file becomes a link",
       [&] {
         fs::remove(log);
         plant_link(victim, log);
       }},
      {"the lock file becomes a link",
       [&] {
         fs::remove(log + ".lock");
         plant_link(victim, log + ".lock");
       }},
      {"the log file becomes a second name of root's file",
       [&] {
         fs::remove(log);
         EXPECT_EQ(::link(victim.c_str(), log.c_str()), 0);
       }},
  };
  const std::string config = root_.Host("/bundle/SetupRes/qv.logconfig");
  const std::optional<std::string> config_text = ReadFile(config);
  ASSERT_TRUE(config_text);
  for (const Case& c : cases) {
    fs::remove_all(root_.Host("/nonexistent"));
    fs::remove_all(root_.Host("/victim"));
    MakeVictims();
    // The tree an earlier run left in the console user's home: theirs.
    fs::create_directories(jorv);
    WriteFile(log, "");
    WriteFile(log + ".lock", "");
    for (const std::string& path : {log, log + ".lock"}) chmod(path.c_str(), 0666);
    // Ownership passes to nobody from the log file upward, stopping at the home folder, so the
    // root and the folders above it stay root's.
    for (fs::path path = log; path != root_.Host("/"); path = path.parent_path()) {
      ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
      if (path == root_.Host("/nonexistent")) break;
    }
    fs::remove(config);
    // A FIFO as configuration makes the set-up block in its read, after checking the tree and
    // before opening the log.
    ASSERT_EQ(mkfifo(config.c_str(), 0644), 0);

    // The set-up runs in a forked child so the parent can act while the child is blocked; the
    // child's standard error goes to a file in the root.
    QvTest::ForkedBody set_up(
        [&] {
          ZRTLogHelper helper;
          helper.LauncherAppLogSetup("LauncherApp", true, subPath());
          Logger::GenericLog("a line that must go nowhere", Quoventa::Log::Fatal);
          return 0;
        },
        std::nullopt, root_.Host("/stderr"));
    // Opens the FIFO once the child waits in its read. A negative result within 30 s means the
    // child never reached the read.
    const int held = QvTest::OpenWhenReaderWaits(config, set_up, 30000);
    ASSERT_GE(held, 0) << c.row << ": the set-up never read its configuration";
    // The swap happens while the child is held; writing the real configuration then releases it.
    c.swap();
    EXPECT_EQ(write(held, config_text->data(), config_text->size()),
              static_cast<ssize_t>(config_text->size()));
    close(held);
    // The child must end with 0 whether or not it refused, so only the victim's state shows
    // whether a line escaped.
    EXPECT_EQ(set_up.WaitFor(30000), std::optional<int>(0)) << c.row;
    ExpectVictimsUntouched(c.row);
  }
  fs::remove(config);
  WriteFile(config, *config_text);
}

// Another user holds the lock of the log (the lock every writer of it takes):
// the set-up and every line still go through, with one word on standard error.
TEST_F(LogSetUp, LockAnotherUserHoldsNeverStopsTheLog) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root and the other user nobody";
  ZRTLogHelper preparer;
  std::string log;
  // Prepares the log paths first, so the lock file exists for the holder to open.
  ASSERT_EQ(preparer.CreateAndSetLogFilePathPermissions("LauncherApp.log", "JORV", log), 1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The holder, running as nobody, takes a write lock over the whole lock file (zeroed l_start and
  // l_len) and keeps it by pausing forever. Results 1 and 2 tell which step failed.
  QvTest::ForkedBody holder(
      [&] {
        const int lock = open((log + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        if (lock < 0 || fcntl(lock, F_SETLK, &range) != 0) return 1;
        if (write(ready[1], "x", 1) != 1) return 2;
        for (;;) pause();
      },
      kNobody);
  // The parent closes its write end, so a holder that dies before writing makes read return 0
  // instead of hanging.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "nobody could not take the lock";
  close(ready[0]);

  const std::string errors = root_.Host("/stderr");
  QvTest::ForkedBody set_up(
      [&] {
        ZRTLogHelper helper;
        if (helper.LauncherAppLogSetup("LauncherApp", true, subPath()) != 1) return 10;
        Logger::GenericLog("[ main ]   first ", Quoventa::Log::Info);
        Logger::GenericLog("[ main ]   second ", Quoventa::Log::Info);
        return 0;
      },
      std::nullopt, errors);
  // A set-up that waited for the lock would exceed the 30 s limit and fail here.
  ASSERT_EQ(set_up.WaitFor(30000), std::optional<int>(0)) << "the log waited for the lock";
  std::vector<std::string> expected = Header("LauncherApp", "root");
  expected.push_back("[ main ]   first ");
  expected.push_back("[ main ]   second ");
  EXPECT_EQ(Messages(LogLines(log, "Launcher App", "LauncherApp")), expected);
  const std::string said = ReadFile(errors).value_or("");
  const std::string word = "is held by another process";
  // The warning must appear exactly once for the set-up and both lines, not once per line.
  const size_t first = said.find(word);
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(word, first + 1), std::string::npos) << "said once: " << said;
}

// The user's process is a copy of this program placed in the platform root, run
// as nobody with that root named in kUserCopyRoot: it finds its configuration
// beside itself, so the test passes wherever the project lies, even under a
// folder only root may enter.
TEST_F(LogSetUp, UnprivilegedUserWritesIntoItsOwnLibrary) {
  // In the copy run as nobody, its own fresh root is dropped and the parent's root is named
  // through QV_PLATFORM_ROOT. The sub-path is computed from the copy's own location.
  if (const char* parent_root = std::getenv(kUserCopyRoot)) {
    fs::remove_all(root_.path());
    setenv("QV_PLATFORM_ROOT", parent_root, 1);
    const std::string sub_path = fs::relative(std::string(parent_root) + "/bundle",
                                              Quoventa::TolmUtils::FileUtils::GetAppParentPath())
                                     .string();
    ZRTLogHelper helper;
    const int result = helper.LauncherAppLogSetup("LauncherApp", true, sub_path);
    Logger::GenericLog("[ main ]   as a user ", Quoventa::Log::Info);
    // Only pass (0) or fail (11) is handed back, and gtest's own exit path is skipped.
    _exit(result == 1 ? 0 : 11);
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  const std::string home = NobodysHome();
  const std::string copy = root_.Host("/bin/log_helper_test");
  fs::create_directories(root_.Host("/bin"));
  // The copy lies inside the root, which nobody can enter, so the child runs wherever the project
  // folder lies.
  fs::copy_file("/proc/self/exe", copy);
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  {
    ScopedEnv role(kUserCopyRoot, root_.path());
    QvTest::ChildOptions options;
    options.user = kNobody;
    options.working_folder = root_.path();
    QvTest::ChildProcess user(
        {copy, "--gtest_filter=LogSetUp.UnprivilegedUserWritesIntoItsOwnLibrary"}, options);
    const std::optional<int> status = user.WaitFor(60000);
    ASSERT_TRUE(status) << "the user's copy did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }

  const std::string logs = home + "/Library/Logs/Quoventa";
  struct Case {
    std::string path;
    unsigned mode;
  } cases[] = {
      {logs + "/JORV/LauncherApp.log", 0666},
      {logs + "/JORV/LauncherApp.log.lock", 0666},
      {logs + "/JORV", 01777},
      {logs, 01777},
  };
  for (const Case& c : cases) {
    const EntryState state = StateOf(c.path);
    EXPECT_TRUE(state.exists && !state.link) << c.path;
    EXPECT_EQ(state.mode, c.mode) << c.path;
    // Owner nobody shows the user's own set-up created these entries.
    EXPECT_EQ(state.owner, kNobody) << c.path;
  }
  std::vector<std::string> expected = Header("LauncherApp", "user");
  expected.push_back("[ main ]   as a user ");
  EXPECT_EQ(Messages(LogLines(logs + "/JORV/LauncherApp.log", "Launcher App", "LauncherApp")),
            expected);
  EXPECT_FALSE(StateOf(Logs()).exists) << "nothing in the machine's log folder";
}

TEST_F(LogSetUp, RootWritesIntoTheConsoleUsersLibrary) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ScopedEnv console("QV_CONSOLE_USER", std::string("nobody"));
  const std::string home = NobodysHome();
  ZRTLogHelper helper;
  ASSERT_EQ(helper.LauncherAppLogSetup("LauncherApp", true, subPath()), 1);
  // Writing into the user's home must leave the effective uid as root.
  EXPECT_EQ(geteuid(), 0u);
  const std::string log = home + "/Library/Logs/Quoventa/JORV/LauncherApp.log";
  EXPECT_EQ(StateOf(log).mode, 0666u);
  EXPECT_EQ(Messages(LogLines(log, "Launcher App", "LauncherApp")), Header("LauncherApp", "root"));
  // After such a set-up, GetLogLocation reports the console user's folder, not the machine's.
  EXPECT_EQ(ZRTLogHelper::GetLogLocation(), home + "/Library/Logs/Quoventa/JORV");
}

// Folders a root run makes in the console user's home belong to that user and
// the home's group, with the modes they always had, so the user can still add
// folders of their own beside the logs.
TEST_F(LogSetUp, RootMakesTheConsoleUsersFoldersTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ScopedEnv console("QV_CONSOLE_USER", std::string("nobody"));
  const std::string home = NobodysHome();
  ZRTLogHelper helper;
  ASSERT_EQ(helper.LauncherAppLogSetup("LauncherApp", true, subPath()), 1);
  struct Case {
    std::string path;
    unsigned mode;
  } cases[] = {
      {home + "/Library", 0755},
      {home + "/Library/Logs", 0755},
      {home + "/Library/Logs/Quoventa", 01777},
      {home + "/Library/Logs/Quoventa/JORV", 01777},
  };
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    EXPECT_EQ(st.st_uid, kNobody) << c.path;
    EXPECT_EQ(st.st_gid, kNobody) << c.path;
  }
  const std::string preferences = home + "/Library/Preferences";
  // mkdir run as nobody in a child proves ~/Library stays writable by that user, while the
  // parent's effective ids remain root.
  EXPECT_EQ(QvTest::RunInChildAs(kNobody, [&] { return mkdir(preferences.c_str(), 0755); }), 0)
      << "the user makes a folder of their own in ~/Library";
  EXPECT_EQ(geteuid(), 0u);
  EXPECT_EQ(getegid(), 0u);
}

TEST_F(LogSetUp, EachComponentGetsItsFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string base = root_.Host("/base");
  const std::string config_folder = root_.Host("/bundle/SetupRes");
  // Each row names a set-up call, its expected result and the files that must then be 0666.
  // StateOf gives mode 0 for a missing file, so a missing file fails the row too.
  struct Case {
    const char* row;
    std::function<int(ZRTLogHelper&)> setUp;
    int result;
    std::vector<std::string> files;
  } cases[] = {
      {"XNE",
       [&](ZRTLogHelper& h) { return h.XNELogSetup("XNE", false, subPath()); },
       1,
       {Logs("JORV/QvtaVendraCore.log"), Logs("JORV/ui-launcher.log"),
        Logs("JORV/QvtaVendraUI.log")}},
      {"XRU",
       [&](ZRTLogHelper& h) { return h.XRULogSetup("XRU", false, subPath()); },
       1,
       {Logs("XRU/QvSignatureValidator.log")}},
      {"ZRT under a base",
       [&](ZRTLogHelper& h) {
         // With a base path, the files go into base/JORV instead of the machine's log folder.
         return h.ZRTLogSetupWithBasePath(base, "ZRT", false, subPath(), "qv.logconfig");
       },
       1,
       {base + "/JORV/ZRT.log", base + "/JORV/ZRT-UI.log"}},
      {"generic in the user location",
       [&](ZRTLogHelper& h) { return h.GenericLogSetup("Tool", false, subPath(), true); },
       1,
       {root_.Host("/root/Library/Logs/Quoventa/JORV/Tool.log")}},
      {"component",
       [&](ZRTLogHelper& h) { return h.ComponentLogSetup("Component", "App", config_folder); },
       1,
       {Logs("JORV/Install.log")}},
      {"component without configuration folder",
       [&](ZRTLogHelper& h) { return h.ComponentLogSetup("Component", "App", ""); },
       0,
       {}},
      {"component with a missing configuration folder",
       [&](ZRTLogHelper& h) {
         // An empty or missing configuration folder makes ComponentLogSetup return 0.
         return h.ComponentLogSetup("Component", "App", root_.Host("/missing"));
       },
       0,
       {}},
  };
  for (const Case& c : cases) {
    ZRTLogHelper helper;
    EXPECT_EQ(c.setUp(helper), c.result) << c.row;
    for (const std::string& file : c.files) {
      EXPECT_EQ(StateOf(file).mode, 0666u) << c.row << ": " << file;
    }
  }
}

TEST(GetKeywordToMask, PatternsByFormat) {
  ZRTLogHelper helper;
  // Format 0 gives "K": and 1 gives "K":{". Format 2 gives a prefix that already carries a masked
  // value ahead of "value":. Format 3 gives the escaped JSON form and 4 the command-line K=. Only
  // 3 and 4 leave the masked value unquoted, and the unknown format 7 gives the bare keyword,
  // quoted.
  struct Case {
    int format;
    const char* keyword;
    bool quoted;
  } cases[] = {
      {0, R"("K":)", true},      {1, R"("K":{")", true}, {2, R"("K":"*****","value":)", true},
      {3, R"(\"K\":\")", false}, {4, "K=", false},       {7, "K", true},
  };
  for (const Case& c : cases) {
    // Formats are cast from plain ints, so the value 7, outside the named formats, is tried too.
    const auto format = static_cast<ZRTLogHelper::FormatType>(c.format);
    EXPECT_EQ(helper.GetKeywordToMask("K", format), c.keyword) << "format=" << c.format;
    EXPECT_EQ(helper.DoQuoteMaskedVal(format), c.quoted) << "format=" << c.format;
  }
}

TEST(LogMessage, ChannelLevelsBecomeFacadeLevels) {
  CapturedLog captured("channel");
  // The log4cplus logger is opened to TRACE so every mapped level reaches the capturing appender.
  log4cplus::Logger::getInstance("channel").setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  Quoventa::TolmUtils::LogComponent component;
  component.loggerName = "channel";
  Logger::InitInstance(std::move(component));
  // Channels 0 to 5 map onto log4cplus TRACE through FATAL (0 to 50000 in steps of 10000); 6 and
  // -1 are dropped.
  struct Case {
    int channel;
    int written;  // log4cplus level, -1 for none
  } cases[] = {
      {0, 0}, {1, 10000}, {2, 20000}, {3, 30000}, {4, 40000}, {5, 50000}, {6, -1}, {-1, -1},
  };
  for (const Case& c : cases) {
    captured.Clear();
    ZRTLogHelper::LogMessage(c.channel, "text");
    if (c.written < 0) {
      EXPECT_TRUE(captured.events().empty()) << "channel=" << c.channel;
    } else {
      ASSERT_EQ(captured.events().size(), 1u) << "channel=" << c.channel;
      EXPECT_EQ(captured.events()[0].level, c.written) << "channel=" << c.channel;
    }
  }
}

TEST(SetLogLevel, ByExactName) {
  Quoventa::TolmUtils::LogComponent component;
  component.loggerName = "by-name";
  Logger::InitInstance(std::move(component));
  ZRTLogHelper::SetLogLevel(std::string("Trace"));
  EXPECT_EQ(ZRTLogHelper::GetLogLevel(), Quoventa::Log::Trace);
  ZRTLogHelper::SetLogLevel(std::string("Warn"));
  EXPECT_EQ(ZRTLogHelper::GetLogLevel(), Quoventa::Log::Warn);
  // Names match exactly, case included: "trace" throws out_of_range and leaves Warn in place.
  EXPECT_THROW(ZRTLogHelper::SetLogLevel(std::string("trace")), std::out_of_range);
  EXPECT_EQ(ZRTLogHelper::GetLogLevel(), Quoventa::Log::Warn);
}

TEST(GetLogLocationByHomeEnv, FollowsHome) {
  struct Case {
    std::optional<std::string> home;
    const char* location;
  } cases[] = {
      {std::nullopt, ""},
      {std::string(""), "/Library/Logs/Quoventa"},
      {std::string("/home/u"), "/home/u/Library/Logs/Quoventa"},
  };
  // An unset HOME gives an empty location. An empty HOME gives the machine-wide folder, since the
  // suffix is simply appended to it.
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(ZRTLogHelper::GetLogLocationByHomeEnv(), c.location)
        << "HOME=" << c.home.value_or("(unset)");
  }
}

}  // namespace
