/*
 * Tests the process and library helpers: splitting command lines, launching programs with the
 * caller's privileges, de-elevated to another user, or as a command, and loading shared libraries.
 * Most tests use RunsTest, which copies a recorder program into a temporary folder, signs it with
 * a test signer and names a record file every user may write. Recorded reads that file back to
 * tell whether and how a program ran. The checks cover signature and ownership refusals, folders
 * others may change, timeouts and reaping, dropped ids and environment, and distinct loader
 * handles. Cases that need root are left out when not running as root.
 */
#include "common/source/zrt_utils/xplat/process_utils_runs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "common/source/zrt_utils/xplat/process_utils.h"
#include "common/source/zrt_utils/xplat/process_utils_table.h"
#include "platform/build_settings.h"
#include "platform/property_list.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace {

namespace fs = boost::filesystem;
namespace PU = Quoventa::ZRTUtils::ProcessUtils;
using QvTest::ScopedEnv;
using QvTest::TempDir;

// The child's real and effective ids, its group and the owner of the record file are compared with
// this value in the root-only cases.
constexpr uid_t kNobody = 65534;
// A user id without an entry in the user database.
constexpr int kUnknownUser = 54321;

// Returns the qv_open path given at build time, or empty when the build defines none, in which
// case the bundle test skips.
std::string QvOpenPath() {
#ifdef QV_TEST_QV_OPEN_PATH
  return QV_TEST_QV_OPEN_PATH;
#else
  return std::string();
#endif
}

// The arguments qv_record_args wrote to `file`, once it has; nullopt when it
// did not within `timeout_ms` (a program that never ran).
std::optional<std::vector<std::string>> Recorded(const std::string& file, int timeout_ms = 3000) {
  // Polls every 10 ms until the deadline. With a timeout of 0 it still reads once, so cases that
  // expect no run do not wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (const std::optional<std::string> bytes = QvTest::ReadFile(file)) {
      std::vector<std::string> args;
      size_t start = 0;
      // The file holds NUL-terminated strings, and each terminator closes one argument. For
      // example, "a\0b c\0" gives {"a", "b c"}; trailing bytes with no terminator are dropped.
      for (size_t end; (end = bytes->find('\0', start)) != std::string::npos; start = end + 1) {
        args.push_back(bytes->substr(start, end - start));
      }
      return args;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool HasLine(const std::vector<QvTest::LogLine>& lines, int level, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const QvTest::LogLine& line) {
    return line.level == level && line.text.find(text) != std::string::npos;
  });
}

// Programs signed (or not) in a folder of their own, a record file every
// user may write, and every detached child reaped at the end.
class RunsTest : public QvTest::CapturedLog {
 protected:
  // The base fixture is set up first, so log capture is in place even when the test then skips.
  void SetUp() override {
    CapturedLog::SetUp();
    if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
    if (QvTest::QvSignPath().empty() || QvTest::QvRecordArgsPath().empty()) {
      GTEST_SKIP() << "needs qv_sign and qv_record_args";
    }
    signers_ = std::make_unique<QvTest::TrustedSigners>();
    // The test folder is 0755 so that another user can reach the programs, and "out" is 0777 so
    // that a program running as that user can write the record.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::create_directory(dir_.Join("out"));
    fs::permissions(dir_.Join("out"), fs::perms(0777));
    // qv_record_args finds its record file through this variable for as long as the fixture lives.
    record_ = std::make_unique<ScopedEnv>("QV_RECORD_ARGS_FILE", record_file());
  }

  // `from` copied to `name` in the test folder, signed by `signer` ("" none),
  // with `mode`, then given to `owner` when one is named (root only).
  std::string Program(const std::string& name, const std::string& signer = "team",
                      const std::string& from = QvTest::QvRecordArgsPath(), mode_t mode = 0755,
                      std::optional<uid_t> owner = std::nullopt) {
    // The owner can only be changed when running as root. Elsewhere the file stays the caller's,
    // and the cases that need another owner are marked needs_root and skipped.
    const std::string path = dir_.Join(name);
    QvTest::CopyFile(from, path, mode);
    if (!signer.empty()) signers_->Sign(signer, path);
    if (owner && geteuid() == 0) {
      EXPECT_EQ(chown(path.c_str(), *owner, -1), 0) << path;
    }
    return path;
  }

  std::string record_file() const { return dir_.Join("out/args"); }
  // A script that records its argument vector like qv_record_args, for code
  // run as another user: that gets nothing of root's environment, so the
  // record file is named in the script itself.
  std::string RecorderScript() const {
    // The script writes to a ".part" file and then renames it, so Recorded, which returns as soon
    // as the file exists, never reads half a vector. "$0" is recorded first, in the same layout as
    // qv_record_args.
    return "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + record_file() + ".part' && mv '" +
           record_file() + ".part' '" + record_file() + "'\n";
  }
  // Forgets what the last program recorded.
  void ClearRecord() { fs::remove(record_file()); }

  // Declared first, so it is destroyed after the folder and the environment members.
  QvTest::OrphanReaper reaper_;
  TempDir dir_;
  // Created only after the skip checks in SetUp pass.
  std::unique_ptr<QvTest::TrustedSigners> signers_;
  std::unique_ptr<ScopedEnv> record_;
};

TEST(SplitCommandLineArguments, BlanksOutsideQuotesSeparate) {
  // The cases fix the rules. Only spaces separate arguments; a tab does not. Quotes group only a
  // whole quoted token, and an empty pair gives one empty argument. Quotes inside a word, and an
  // unclosed quote, stay as written. Shell characters such as $, ; and | are plain text.
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b", {"a", "b"}},
      {"  a   b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"a b\"y", {"x\"a b\"y"}},
      {"\"\"", {""}},
      {"\"", {"\""}},
      {"it's $HOME;|&", {"it's", "$HOME;|&"}},
      {"\"unclosed a b", {"\"unclosed a b"}},
      {"tab\tstays", {"tab\tstays"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PU::detail::SplitCommandLineArguments(c.text), c.expected) << "text=" << c.text;
  }
}

TEST_F(RunsTest, CommandLineLaunchRunsTheCheckedFileWithSplitArguments) {
  // The quotes in the folder name check that the program's path reaches the program unaltered, as
  // the first case's recorded argv[0] shows.
  const std::string signed_program = Program("odd \"dir\"/rec");
  const std::string other_team = Program("other/rec", "other team");
  const std::string unsigned_program = Program("unsigned/rec", "");
  const std::string sh = Program("shell/sh", "team", "/bin/sh");
  // In "killed by a signal", QV_RECORD_SIGNAL=15 makes the recorder die by signal 15, and the exit
  // code is expected to be 15: the signal number takes the exit code's place. The group-writable
  // and another-user's cases are refused even with any_signer set, so signer choice does not waive
  // the file checks.
  struct Case {
    const char* name;
    std::string exe;
    std::string args;
    bool any_signer;
    ZRTStatus expected;
    std::optional<int> exit_code;                      // nullopt: left at -100
    std::optional<std::vector<std::string>> recorded;  // nullopt: never ran
    const char* exit_env;                              // QV_RECORD_EXIT_CODE
    const char* signal_env;                            // QV_RECORD_SIGNAL
    bool needs_root = false;
  } cases[] = {
      {"no quote of the path is stripped", signed_program, "a \"b c\"  d", false,
       ZRT_STATUS_SUCCESS, 0, std::vector<std::string>{signed_program, "a", "b c", "d"}, nullptr,
       nullptr},
      {"no arguments", signed_program, "", false, ZRT_STATUS_SUCCESS, 0,
       std::vector<std::string>{signed_program}, nullptr, nullptr},
      {"exit code", signed_program, "", false, ZRT_STATUS_SUCCESS, 3,
       std::vector<std::string>{signed_program}, "3", nullptr},
      {"killed by a signal", signed_program, "", false, ZRT_STATUS_SUCCESS, 15,
       std::vector<std::string>{signed_program}, nullptr, "15"},
      {"group-writable, any signer", Program("group/rec", "team", QvTest::QvRecordArgsPath(), 0775),
       "", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, std::nullopt, std::nullopt, nullptr,
       nullptr},
      {"another user's, any signer",
       Program("nobody/rec", "team", QvTest::QvRecordArgsPath(), 0755, kNobody), "", true,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, std::nullopt, std::nullopt, nullptr, nullptr, true},
      {"other team, maker required", other_team, "", false, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       std::nullopt, std::nullopt, nullptr, nullptr},
      {"other team, any signer", other_team, "", true, ZRT_STATUS_SUCCESS, 0,
       std::vector<std::string>{other_team}, nullptr, nullptr},
      {"unsigned", unsigned_program, "", true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, std::nullopt,
       std::nullopt, nullptr, nullptr},
      {"empty", "", "", false, ZRT_STATUS_INVALID_FILE_PATH, std::nullopt, std::nullopt, nullptr,
       nullptr},
      {"missing", dir_.Join("missing"), "", false, ZRT_STATUS_INVALID_FILE_PATH, std::nullopt,
       std::nullopt, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Cases needing another file owner cannot be built without root, so they are skipped here.
    if (c.needs_root && geteuid() != 0) continue;
    ClearRecord();
    ScopedEnv exit_env("QV_RECORD_EXIT_CODE",
                       c.exit_env ? std::optional<std::string>(c.exit_env) : std::nullopt);
    ScopedEnv signal_env("QV_RECORD_SIGNAL",
                         c.signal_env ? std::optional<std::string>(c.signal_env) : std::nullopt);
    int exit_code = -100;
    EXPECT_EQ(PU::LaunchProcessWithSamePrivilege(c.exe, c.args, std::chrono::seconds(20), exit_code,
                                                 c.any_signer, ""),
              c.expected)
        << c.name;
    EXPECT_EQ(exit_code, c.exit_code.value_or(-100)) << c.name;
    // Cases that never run look once, with no wait, since their record must already be absent.
    EXPECT_EQ(Recorded(record_file(), c.recorded ? 3000 : 0), c.recorded) << c.name;
  }

  // The working folder is the one that holds the program.
  const std::string pwd_file = dir_.Join("out/pwd");
  int exit_code = -100;
  // The quoted string stays one argument for sh, which writes the working folder to pwd_file. The
  // program sits in dir_/shell, so that folder is what must appear.
  ASSERT_EQ(PU::LaunchProcessWithSamePrivilege(sh, "-c \"pwd > '" + pwd_file + "'\"",
                                               std::chrono::seconds(20), exit_code, false, ""),
            ZRT_STATUS_SUCCESS);
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(QvTest::ReadFile(pwd_file), dir_.Join("shell") + "\n");
}

TEST_F(RunsTest, CommandLineLaunchKillsAndReapsAProgramThatTimesOut) {
  const std::string sleeper = Program("slow/sleeper", "team", "/bin/sleep");
  // A zero timeout is treated as a timeout and not as a wait without limit: the call must return
  // failure well within ten seconds.
  for (const int timeout_ms : {300, 0}) {
    TakeLines();
    int exit_code = -100;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PU::LaunchProcessWithSamePrivilege(
                  sleeper, "30", std::chrono::milliseconds(timeout_ms), exit_code, false, ""),
              ZRT_STATUS_FAILED)
        << timeout_ms;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << timeout_ms;
    // A program that timed out writes no exit code.
    EXPECT_EQ(exit_code, -100) << timeout_ms;
    EXPECT_TRUE(HasLine(TakeLines(), LOGLEVEL_WARN, "timed out")) << timeout_ms;
    // Killed and reaped: neither running nor left as a zombie.
    unsigned int running = 99;
    // A count of 0 by path, together with no remaining child of this process, shows the sleeper
    // was both killed and waited for.
    ASSERT_EQ(PU::GetRunningProcessInstanceCountByPath(sleeper, running, ""), ZRT_STATUS_SUCCESS);
    EXPECT_EQ(running, 0u) << timeout_ms;
    EXPECT_TRUE(QvTest::ChildrenOfThisProcess().empty()) << "a child was left behind";
  }
}

// The cases check how the target user is chosen. A given uid is used directly. Uid 0 takes the
// console user from QV_CONSOLE_USER. No one at the console, or root at the console with uid -1,
// fails. A group-writable program is refused before any launch.
TEST_F(RunsTest, DeElevatedLaunchDropsEveryIdInTheChild) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string sleeper = Program("sleeper", "team", "/bin/sleep");
  struct Case {
    const char* name;
    int uid;
    std::optional<std::string> console;  // QV_CONSOLE_USER
    ZRTStatus expected;
    unsigned int user;   // the child's ids when it runs
    mode_t mode = 0755;  // of the program
  } cases[] = {
      {"given user", static_cast<int>(kNobody), std::nullopt, ZRT_STATUS_SUCCESS, kNobody},
      {"group-writable program", static_cast<int>(kNobody), std::nullopt,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, 0, 0775},
      {"console user", 0, std::string("nobody"), ZRT_STATUS_SUCCESS, kNobody},
      {"nobody at the console", 0, std::string(""), ZRT_STATUS_FAILED, 0},
      {"root at the console counts as nobody", -1, std::string("root"), ZRT_STATUS_FAILED, 0},
  };
  // Root's own settings, none of which may reach the user's program.
  const ScopedEnv sudo("SUDO_USER", std::string("admin"));
  // Root's own settings are set before the loop; the child's environment is scanned afterwards so
  // that none of them reaches the user's program.
  const ScopedEnv pwd("PWD", dir_.path());
  const ScopedEnv library_path("LD_LIBRARY_PATH", dir_.path());
  const ScopedEnv own("QV_TEST_OF_ROOT", std::string("1"));
  for (const Case& c : cases) {
    ScopedEnv console("QV_CONSOLE_USER", c.console);
    int pid = -1;
    int exit_code = -100;
    // Only the group-writable case needs a program with a different mode, so it gets its own copy,
    // named by the mode's decimal value.
    const std::string program =
        c.mode == 0755 ? sleeper
                       : Program("sleeper-" + std::to_string(c.mode), "team", "/bin/sleep", c.mode);
    ASSERT_EQ(PU::LaunchProcessDeElevated(program, {"30"}, c.uid, true, &exit_code, &pid, true,
                                          false, ""),
              c.expected)
        << c.name;
    // The sleeper still runs when the call returns, so no exit code is written.
    EXPECT_EQ(exit_code, -100) << c.name;
    if (c.expected != ZRT_STATUS_SUCCESS) {
      EXPECT_EQ(pid, -1) << c.name;
      continue;
    }
    ASSERT_GT(pid, 0) << c.name;
    const std::optional<QvTest::ProcessIds> ids = QvTest::ReadProcessIds(pid);
    ASSERT_TRUE(ids) << c.name;
    EXPECT_EQ(ids->real_uid, c.user) << c.name;
    EXPECT_EQ(ids->effective_uid, c.user) << c.name;
    EXPECT_EQ(ids->real_gid, c.user) << c.name;  // nobody's group is nogroup, 65534
    EXPECT_EQ(ids->effective_gid, c.user) << c.name;
    // The supplementary groups are expected to be just the target's one id, so root's groups are
    // dropped as well.
    EXPECT_EQ(ids->groups, std::to_string(c.user)) << c.name;
    const std::optional<QvTest::ProcessStart> start = QvTest::ReadProcessStart(pid);
    ASSERT_TRUE(start) << c.name;
    const std::vector<std::string>& environment = start->environment;
    auto has = [&](const std::string& entry) {
      return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    EXPECT_TRUE(has("USER=nobody")) << c.name;
    EXPECT_TRUE(has("HOME=/nonexistent")) << c.name;
    for (const std::string& entry : environment) {
      for (const char* name : {"QV_", "SUDO_USER=", "PWD=", "LD_LIBRARY_PATH="}) {
        EXPECT_NE(entry.rfind(name, 0), 0u) << c.name << ": " << entry;
      }
    }
    // The child leads a session of its own and starts in "/", not in root's working folder.
    EXPECT_EQ(start->session, pid) << c.name;
    EXPECT_EQ(start->working_folder, "/") << c.name;
    // This process never changed who it is.
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(getuid(), 0u);
    // The sleeper is killed here and reaped through the fixture's reaper, so no child outlives the
    // case.
    kill(pid, SIGKILL);
    EXPECT_TRUE(reaper_.WaitFor(pid, 5000)) << c.name;
  }
}

// For a user id with no entry, "abort" fails with the skipping line, and "fall back" runs the
// program as root. A fallback does not waive the signature check: the unsigned program is still
// refused. No "Failed to set euid" line may appear, because no switch is tried at all.
TEST_F(RunsTest, DeElevatedLaunchFallsBackToRootOnlyWhenAsked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string program = Program("rec");
  const std::string unsigned_program = Program("unsigned-rec", "");
  struct Case {
    const char* name;
    std::string exe;
    bool abort;
    ZRTStatus expected;
    std::string warn;
    bool runs;
  } cases[] = {
      // No switch is tried for a user without an entry, and the line says so.
      {"abort", program, true, ZRT_STATUS_FAILED,
       "Cannot look up user id 54321 (getpwuid_r: no user with id 54321), no user switch tried. "
       "Skipping De-elevation! ",
       false},
      {"fall back", program, false, ZRT_STATUS_SUCCESS,
       "Cannot look up user id 54321 (getpwuid_r: no user with id 54321), no user switch tried. "
       "Launching process ( " + program + " ) with same priveleges ",
       true},
      {"unsigned, fall back", unsigned_program, false, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       "no user switch tried. Launching process ( " + unsigned_program + " ) with same priveleges ",
       false},
  };
  for (const Case& c : cases) {
    ClearRecord();
    TakeLines();
    int pid = -1;
    EXPECT_EQ(PU::LaunchProcessDeElevated(c.exe, {"x"}, kUnknownUser, true, nullptr, &pid, c.abort,
                                          false, ""),
              c.expected)
        << c.name;
    const std::vector<QvTest::LogLine> lines = TakeLines();
    EXPECT_TRUE(HasLine(lines, LOGLEVEL_WARN, c.warn)) << c.name;
    EXPECT_FALSE(HasLine(lines, LOGLEVEL_WARN, "Failed to set euid")) << c.name;
    // 300 ms is allowed for a program that must not run, to catch one that starts late.
    EXPECT_EQ(Recorded(record_file(), c.runs ? 3000 : 300).has_value(), c.runs) << c.name;
    if (c.runs) {
      struct stat st {};
      ASSERT_EQ(stat(record_file().c_str(), &st), 0);
      // The record file is owned by root, which shows the fallback really ran as root.
      EXPECT_EQ(st.st_uid, 0u) << c.name;
    }
  }
}

TEST_F(RunsTest, DeElevatedLaunchOfABundleGoesThroughTheLauncherTool) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (QvOpenPath().empty()) GTEST_SKIP() << "needs qv_open";
  QvTest::ScopedPlatformRoot root;
  // qv_open is placed at the platform root's /usr/bin/open, the tool a bundle launch goes through,
  // and the root is opened to 0755 so the target user can reach it.
  QvTest::CopyFile(QvOpenPath(), root.Host("/usr/bin/open"), 0755);
  fs::permissions(root.path(), fs::perms(0755));
  const std::string bundle = dir_.Join("Tool.app");
  const std::string tool = bundle + "/Contents/MacOS/Tool";
  // The recorder script is used because the tool runs as another user without root's environment,
  // so it cannot learn the record file from QV_RECORD_ARGS_FILE.
  QvTest::WriteFile(tool, RecorderScript());
  chmod(tool.c_str(), 0755);
  Quoventa::Platform::PlistDictionary info;
  info.SetString("CFBundleExecutable", "Tool");
  ASSERT_TRUE(info.Save(bundle + "/Contents/Info.plist", Quoventa::Platform::PlistFormat::kXml));
  signers_->Sign("team", bundle);

  int pid = -1;
  ASSERT_EQ(PU::LaunchProcessDeElevated(bundle, {"a 1", "b"}, static_cast<int>(kNobody), true,
                                        nullptr, &pid, true, false, ""),
            ZRT_STATUS_SUCCESS);
  // Info.plist names "Tool" as the executable. argv[0] is the bundle's inner executable, and each
  // argument, including the one with a space, arrives whole.
  EXPECT_EQ(Recorded(record_file()),
            (std::vector<std::string>{bundle + "/Contents/MacOS/Tool", "a 1", "b"}));
  struct stat st {};
  ASSERT_EQ(stat(record_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody) << "the application ran as the user";
}

TEST_F(RunsTest, AnOrdinaryCallerStartsTheProgramDirectly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
  const std::string program = Program("rec");
  // The trusted root, where the ordinary user can read it.
  const std::string anchor = dir_.Join("anchor.pem");
  // The process running as the ordinary user must read the trust anchor, so a 0644 copy is made in
  // the test folder and the variable is pointed at it.
  QvTest::CopyFile(std::getenv("QV_SIGNING_ANCHOR"), anchor, 0644);
  ScopedEnv readable_anchor("QV_SIGNING_ANCHOR", anchor);
  // Run as the ordinary user, the call succeeds and gives a pid, and the program runs with its
  // argument.
  const int result = QvTest::RunInChildAs(kNobody, [&] {
    int pid = -1;
    return PU::LaunchProcessDeElevated(program, {"x"}, 0, true, nullptr, &pid, true, false, "") ==
                       ZRT_STATUS_SUCCESS &&
                   pid > 0
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Recorded(record_file()), (std::vector<std::string>{program, "x"}));
}

TEST_F(RunsTest, ProgramRunsKeepEveryArgumentAndNeverWaiveTheCheck) {
  const std::string program = Program("with space/rec");
  const std::string unsigned_script = dir_.Join("tool.sh");
  QvTest::WriteFile(unsigned_script, "#!/bin/sh\necho ran > '" + record_file() + "'\n");
  chmod(unsigned_script.c_str(), 0755);
  const std::string renamed = Program("renamed.zip", "");
  // Arguments, including an empty one and literal quotes, are passed through unchanged. An
  // unsigned script is refused, and so is an unsigned program with an archive name. An empty path
  // gives FILE_NOT_FOUND. A signed program writable by all is refused, as is one owned by another
  // user.
  struct Case {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
    bool no_wait;
    ZRTStatus expected;
    std::optional<std::vector<std::string>> recorded;
    int exit_code;
    bool needs_root = false;
  } cases[] = {
      {"arguments kept as they are",
       program,
       {"a b", "", "\"c\""},
       false,
       ZRT_STATUS_SUCCESS,
       std::vector<std::string>{program, "a b", "", "\"c\""},
       0},
      {"no wait",
       program,
       {"x"},
       true,
       ZRT_STATUS_SUCCESS,
       std::vector<std::string>{program, "x"},
       0},
      {"unsigned script",
       unsigned_script,
       {},
       false,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       std::nullopt,
       -100},
      {"unsigned program named as an archive",
       renamed,
       {},
       false,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       std::nullopt,
       -100},
      {"empty", "", {}, false, ZRT_STATUS_FILE_NOT_FOUND, std::nullopt, -100},
      {"signed, writable by all",
       Program("all/rec", "team", QvTest::QvRecordArgsPath(), 0757),
       {},
       false,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       std::nullopt,
       -100},
      {"signed, another user's",
       Program("nobody/rec", "team", QvTest::QvRecordArgsPath(), 0755, kNobody),
       {},
       true,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE,
       std::nullopt,
       -100,
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    ClearRecord();
    TakeLines();
    int exit_code = -100;
    EXPECT_EQ(PU::ExecuteProcessWithArguments(c.exe, c.args, &exit_code, c.no_wait, ""), c.expected)
        << c.name;
    EXPECT_EQ(exit_code, c.exit_code) << c.name;
    // The no-wait case may still be running when the call returns, so successful cases wait up to
    // three seconds for the record.
    EXPECT_EQ(Recorded(record_file(), c.recorded ? 3000 : 300), c.recorded) << c.name;
    // Every refusal logs the verification warning.
    if (c.expected != ZRT_STATUS_SUCCESS) {
      EXPECT_TRUE(HasLine(TakeLines(), LOGLEVEL_WARN, "Error occured in verifying process ("))
          << c.name;
    }
  }
  // Without an exit-code variable the run still works.
  ClearRecord();
  // A null exit-code pointer is accepted both with and without waiting.
  EXPECT_EQ(PU::ExecuteProcessWithArguments(program, {}, nullptr, false, ""), ZRT_STATUS_SUCCESS);
  EXPECT_EQ(PU::ExecuteProcessWithArguments(program, {}, nullptr, true, ""), ZRT_STATUS_SUCCESS);
  EXPECT_TRUE(Recorded(record_file()));
}

// Code is run or loaded as root only from a place nobody else may change:
// every folder on its path root's (or the user's it runs as) and writable by
// root alone, a sticky folder like /tmp excepted.
TEST_F(RunsTest, CodeInAPlaceOthersMayChangeIsNeverRunOrLoaded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  const std::string library = "/lib/x86_64-linux-gnu/libanl.so.1";
  if (!fs::exists(library)) GTEST_SKIP() << "no small library";
  // Creates a folder with the given mode and owner. chmod comes after create_directories, so the
  // mode is not narrowed by the process umask.
  auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
    fs::create_directories(dir_.Join(name));
    EXPECT_EQ(chmod(dir_.Join(name).c_str(), mode), 0) << name;
    EXPECT_EQ(chown(dir_.Join(name).c_str(), owner, -1), 0) << name;
    return dir_.Join(name);
  };
  folder("group", 0775, 0);
  folder("sticky", 01777, 0);
  struct Place {
    const char* name;
    std::string folder;
    std::string why;  // the Warn line's reason; "" when the code runs
  } places[] = {
      {"another user's folder", folder("nobodys", 0755, kNobody),
       dir_.Join("nobodys") + ": owned by user id 65534, neither root nor user id 0"},
      {"a group-writable folder higher up", folder("group/inner", 0755, 0),
       dir_.Join("group") + ": writable by its group (mode 0775)"},
      {"root's folder in a sticky folder", folder("sticky/roots", 0755, 0), ""},
  };
  const std::string script_text = "#!/bin/sh\nprintf 'script\\0' > \"" + record_file() + "\"\n";
  for (const Place& place : places) {
    ClearRecord();
    TakeLines();
    const std::string program = place.folder + "/rec";
    QvTest::CopyFile(QvTest::QvRecordArgsPath(), program);
    signers_->Sign("team", program);
    int exit_code = -100;
    // Each place tries three kinds of code: a signed program run with the caller's privileges, a
    // signed script run with arguments, and a signed library copy loaded.
    const ZRTStatus ran =
        PU::LaunchProcessWithSamePrivilege(program, {"x"}, true, &exit_code, false, nullptr, "");
    // The record is looked at once, right after the call returns, with no wait.
    EXPECT_EQ(Recorded(record_file(), 0).has_value(), place.why.empty()) << place.name;

    ClearRecord();
    const std::string script = place.folder + "/tool.sh";
    QvTest::WriteFile(script, script_text);
    chmod(script.c_str(), 0755);
    signers_->Sign("team", script);
    const ZRTStatus script_ran = PU::ExecuteProcessWithArguments(script, {}, &exit_code, false, "");
    EXPECT_EQ(Recorded(record_file(), 0).has_value(), place.why.empty()) << place.name;

    const std::string copy = place.folder + "/lib.so";
    QvTest::CopyFile(library, copy, 0644);
    signers_->Sign("team", copy);
    bool exists = false;
    bool signature = false;
    int error_code = -1;
    std::string error_text;
    const boost::dll::shared_library loaded =
        PU::LoadSharedLibrary_Detailed(copy, exists, signature, error_code, error_text, "");
    EXPECT_EQ(loaded.is_loaded(), place.why.empty()) << place.name;

    if (place.why.empty()) {
      EXPECT_EQ(ran, ZRT_STATUS_SUCCESS) << place.name;
      EXPECT_EQ(script_ran, ZRT_STATUS_SUCCESS) << place.name;
      continue;
    }
    EXPECT_EQ(ran, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE) << place.name;
    EXPECT_EQ(script_ran, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE) << place.name;
    EXPECT_EQ(error_code, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE) << place.name;
    EXPECT_FALSE(signature) << place.name;
    const std::vector<QvTest::LogLine> lines = TakeLines();
    // The same reason is logged for each of the three paths, so each kind of code goes through the
    // same folder check.
    for (const std::string& path : {program, script, copy}) {
      EXPECT_TRUE(HasLine(lines, LOGLEVEL_WARN,
                          path + " refused, another user may rewrite or replace it: " + place.why))
          << place.name << ": " << path;
    }
  }

  // Code that runs as the user may lie in the user's own folder.
  ClearRecord();
  // This is the folder the Place table refused for code run as root. Here it is accepted, because
  // its owner is the user the code runs as.
  const std::string own = dir_.Join("nobodys/own");
  QvTest::WriteFile(own, RecorderScript());
  chmod(own.c_str(), 0755);
  signers_->Sign("team", own);
  int pid = -1;
  EXPECT_EQ(PU::LaunchProcessDeElevated(own, {"x"}, static_cast<int>(kNobody), true, nullptr, &pid,
                                        true, false, ""),
            ZRT_STATUS_SUCCESS);
  // A script started from its descriptor sees that descriptor's name as $0.
  const std::optional<std::vector<std::string>> recorded = Recorded(record_file());
  ASSERT_TRUE(recorded.has_value());
  // Only the last argument is compared, because $0 is the descriptor's name and not this path.
  EXPECT_EQ(recorded->back(), "x");
  struct stat st {};
  ASSERT_EQ(stat(record_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody) << "the program ran as the user";
}

TEST_F(RunsTest, CommandRunsDrainTheOutputAndNeverUseAShell) {
  const std::string marker = dir_.Join("out/marker");
  struct Case {
    const char* name;
    std::string command;
    ZRTStatus expected;
    int exit_code;
    const char* warn;
  } cases[] = {
      {"exit code", "/bin/sh -c \"exit 3\"", ZRT_STATUS_SUCCESS, 3, nullptr},
      {"found in PATH", "sh -c \"exit 5\"", ZRT_STATUS_SUCCESS, 5, nullptr},
      {"more output than a pipe holds",
       "/bin/sh -c \"head -c 2000000 /dev/zero; echo; echo; head -c 200000 /dev/zero; exit 4\"",
       ZRT_STATUS_SUCCESS, 4, nullptr},
      {"killed by a signal", "/bin/sh -c \"kill -9 $$\"", ZRT_STATUS_SUCCESS, 9, nullptr},
      {"no shell between", "/bin/echo x; touch " + marker, ZRT_STATUS_SUCCESS, 0, nullptr},
      {"empty", "", ZRT_STATUS_BAD_ARGS, -100, "Input command is empty!"},
      {"blanks only", "   ", ZRT_STATUS_FAILED, -100, "Exception caught()"},
      {"unknown program", "qv-no-such-program-anywhere", ZRT_STATUS_FAILED, -100,
       "Exception caught()"},
      {"not executable", "/etc/passwd", ZRT_STATUS_FAILED, -100, "Exception caught()"},
  };
  for (const Case& c : cases) {
    TakeLines();
    int exit_code = -100;
    EXPECT_EQ(PU::ExecuteCommandSilently(c.command, exit_code, false, ""), c.expected) << c.name;
    EXPECT_EQ(exit_code, c.exit_code) << c.name;
    if (c.warn != nullptr) {
      EXPECT_TRUE(HasLine(TakeLines(), LOGLEVEL_WARN, c.warn)) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RunsTest, CommandRunWithoutWaitLeavesTheProgramRunning) {
  const std::string sleeper = dir_.Join("bg/sleeper");
  QvTest::CopySleepTo(sleeper);
  int exit_code = -100;
  // Without waiting, the exit code is set to 0 at once, and the program is still counted as
  // running by its path.
  ASSERT_EQ(PU::ExecuteCommandSilently(sleeper + " 30", exit_code, true, ""), ZRT_STATUS_SUCCESS);
  EXPECT_EQ(exit_code, 0);
  unsigned int running = 0;
  ASSERT_EQ(PU::GetRunningProcessInstanceCountByPath(sleeper, running, ""), ZRT_STATUS_SUCCESS);
  EXPECT_EQ(running, 1u);
}

TEST_F(RunsTest, LibrariesLoadOnlyWhenTheirSignatureHolds) {
  const std::string library = "/lib/x86_64-linux-gnu/libanl.so.1";
  const std::string second_library = "/lib/x86_64-linux-gnu/libutil.so.1";
  if (!fs::exists(library) || !fs::exists(second_library)) GTEST_SKIP() << "no small library";
  const std::string good = Program("libs/good.so", "team", library);
  const std::string tampered = Program("libs/tampered.so", "team", library);
  // One byte is changed after signing, so the file exists but its signature no longer holds.
  QvTest::FlipByte(tampered, 2000);
  const std::string as_archive = Program("libs/library.zip", "", library);
  const std::string text = dir_.Join("libs/text.so");
  QvTest::WriteFile(text, "not a library");
  signers_->Sign("team", text);
  fs::create_directory(dir_.Join("libs/folder.so"));

  struct Case {
    const char* name;
    std::string path;
    bool loaded;
    bool exists;
    bool signature;
    int error_code;
    std::string error_text;  // "" or its beginning
    int level;               // the level of the line that names the path, or -1
    // The numeric error codes are expected exactly. A signed text file passes the check and fails
    // only when loaded, so it reports EBADF with a true signature and an Error line. A folder
    // counts as existing but fails the check.
    bool needs_root = false;
  } cases[] = {
      {"signed", good, true, true, true, 0, "", -1},
      {"missing", dir_.Join("libs/missing.so"), false, false, true, 2,
       "file does not exist: " + dir_.Join("libs/missing.so"), LOGLEVEL_WARN},
      {"other team", Program("libs/other.so", "other team", library), false, true, false, 15,
       "cannot verify the digital signature for this file: ", LOGLEVEL_WARN},
      {"unsigned", Program("libs/unsigned.so", "", library), false, true, false, 15,
       "cannot verify the digital signature for this file: ", LOGLEVEL_WARN},
      {"tampered", tampered, false, true, false, 15,
       "cannot verify the digital signature for this file: ", LOGLEVEL_WARN},
      {"unsigned, named as an archive", as_archive, false, true, false, 15,
       "cannot verify the digital signature for this file: ", LOGLEVEL_WARN},
      {"folder", dir_.Join("libs/folder.so"), false, true, false, 23,
       "cannot verify the digital signature for this file: ", LOGLEVEL_WARN},
      {"signed, not a library", text, false, true, true, EBADF, "", LOGLEVEL_ERROR},
      {"signed, group-writable", Program("libs/group.so", "team", library, 0775), false, true,
       false, 15, "cannot verify the digital signature for this file: ", LOGLEVEL_WARN},
      {"signed, another user's", Program("libs/nobody.so", "team", library, 0755, kNobody), false,
       true, false, 15, "cannot verify the digital signature for this file: ", LOGLEVEL_WARN,
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    TakeLines();
    bool exists = false;
    bool signature = false;
    int error_code = -1;
    // "old" must be replaced, by empty text on success or by the error, which the last two checks
    // require.
    std::string error_text = "old";
    boost::dll::shared_library loaded =
        PU::LoadSharedLibrary_Detailed(c.path, exists, signature, error_code, error_text, "");
    EXPECT_EQ(loaded.is_loaded(), c.loaded) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
    EXPECT_EQ(signature, c.signature) << c.name;
    EXPECT_EQ(error_code, c.error_code) << c.name;
    // rfind at position 0 checks that error_text begins with the expected prefix; an empty prefix
    // matches any text.
    EXPECT_EQ(error_text.rfind(c.error_text, 0), 0u) << c.name << ": " << error_text;
    EXPECT_EQ(c.loaded, error_text.empty()) << c.name << ": " << error_text;
    if (c.level >= 0) {
      EXPECT_TRUE(HasLine(TakeLines(), c.level, c.path)) << c.name;
    }
  }

  // Two libraries loaded one after the other, the first still loaded when the
  // second reuses its descriptor number, are two libraries.
  boost::dll::shared_library first = PU::LoadSharedLibrary(good, "");
  boost::dll::shared_library second =
      PU::LoadSharedLibrary(Program("libs/second.so", "team", second_library), "");
  ASSERT_TRUE(first.is_loaded());
  ASSERT_TRUE(second.is_loaded());
  // Two different libraries loaded at once get different handles.
  EXPECT_NE(first.native(), second.native());
  PU::UnloadSharedLibrary(first, "");
  EXPECT_FALSE(first.is_loaded());
  // A second unload of the same object must leave the other library loaded.
  PU::UnloadSharedLibrary(first, "");
  EXPECT_TRUE(second.is_loaded());
}

// Every checked library gets a loader name of its own however many stay
// loaded, and none is given a library loaded earlier under a name it reuses.
TEST_F(RunsTest, AnyNumberOfCheckedLibrariesStayLoaded) {
  const std::string library = "/lib/x86_64-linux-gnu/libanl.so.1";
  if (!fs::exists(library)) GTEST_SKIP() << "no small library";
  // Each copy must get a handle not seen before, since set::insert returns false for a repeat.
  constexpr int kHeld = 24;
  std::vector<boost::dll::shared_library> held;
  std::set<void*> handles;
  for (int i = 0; i < kHeld; ++i) {
    const std::string copy = Program("libs/" + std::to_string(i) + ".so", "team", library);
    held.push_back(PU::LoadSharedLibrary(copy, ""));
    ASSERT_TRUE(held.back().is_loaded()) << "library " << i;
    EXPECT_TRUE(handles.insert(held.back().native()).second) << "library " << i;
    if (i == 2) {
      // The first one again: the same library, under one more name.
      boost::dll::shared_library again = PU::LoadSharedLibrary(dir_.Join("libs/0.so"), "");
      ASSERT_TRUE(again.is_loaded());
      // Reloading 0.so through its path returns the first library's handle, so that entry is
      // expected twice in `held`.
      EXPECT_EQ(again.native(), held.front().native());
      held.push_back(std::move(again));
    }
  }
  // With some unloaded, their names free again, a new one is still its own.
  PU::UnloadSharedLibrary(held[5], "");
  PU::UnloadSharedLibrary(held[9], "");
  boost::dll::shared_library last =
      PU::LoadSharedLibrary(Program("libs/last.so", "team", library), "");
  ASSERT_TRUE(last.is_loaded());
  for (const boost::dll::shared_library& other : held) {
    if (other.is_loaded()) {
      // The new library is compared with every entry still loaded, including the repeated handle
      // of library 0.
      EXPECT_NE(last.native(), other.native());
    }
  }
}

TEST(GetSystemEnvironmentVariables, AddsWhatTheMapLacks) {
  ScopedEnv with_equals("QV_TEST_WITH_EQUALS", std::string("a=b"));
  ScopedEnv empty("QV_TEST_EMPTY", std::string(""));
  std::map<std::string, std::string> variables = {{"PATH", "mine"}, {"ONLY_MINE", "1"}};
  // Existing entries keep their values, and names missing from the map are added. A value
  // containing "=" is kept whole after the first "=", an empty value is kept, and no entry gets an
  // empty name.
  PU::GetSystemEnvironmentVariables(variables, "");
  EXPECT_EQ(variables.at("PATH"), "mine");
  EXPECT_EQ(variables.at("ONLY_MINE"), "1");
  EXPECT_EQ(variables.at("QV_TEST_WITH_EQUALS"), "a=b");
  EXPECT_EQ(variables.at("QV_TEST_EMPTY"), "");
  EXPECT_EQ(variables.count(""), 0u);
}

}  // namespace
