#include "common/source/zrt_utils/xplat/process_utils.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/source/zrt_utils/xplat/process_utils_runs.h"
#include "common/source/zrt_utils/xplat/string_utils.h"
#include "platform/build_settings.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace {

namespace ProcessUtils = Quoventa::ZRTUtils::ProcessUtils;

constexpr int kUntouchedExitCode = 12345;
constexpr uid_t kNobody = 65534;
constexpr int kUntouchedPid = -77;

TEST(DeleteLastPathComponent, Table) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/Volumes/Media/Tool.app", "/Volumes/Media"},
      {"/Volumes/Media/Tool.app/", "/Volumes/Media"},
      {"/Tool", "/"},
      {"/", "/"},
      {"Tool", ""},
      {"", ""},
      {"a/b", "a"},
      {"/a//b", "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessUtils::detail::DeleteLastPathComponent(c.path), c.expected)
        << "path=" << c.path;
  }
}

TEST(AppPathForExecutable, Table) {
  struct Case {
    const char* executable;
    const char* expected;
  } cases[] = {
      {"/Volumes/Media/Tool.app/Contents/MacOS/Tool", "/Volumes/Media/Tool.app"},
      {"/Volumes/Media/Tool", "/Volumes/Media/Tool"},
      {"/Volumes/Media/Tool.app/Contents/Helper/Tool",
       "/Volumes/Media/Tool.app/Contents/Helper/Tool"},
      // The bundle rule does not depend on the extension; the ".app" test
      // comes after (IsCurrentProcessRunningFromAnApp).
      {"/x/Plain/Contents/MacOS/Tool", "/x/Plain"},
      {"/x/./Tool.app/Contents/MacOS/Tool", "/x/Tool.app"},
      {"/x/y/../Tool.app/Contents/MacOS/Tool", "/x/Tool.app"},
      {"/Tool", "/Tool"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessUtils::detail::AppPathForExecutable(c.executable), c.expected)
        << "executable=" << c.executable;
  }
}

TEST(GetAppPath, PlainExecutableIsItsOwnPath) {
  const std::string self = boost::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(ProcessUtils::GetAppPath(""), self);
  EXPECT_EQ(ProcessUtils::GetAppParentPath(""),
            boost::filesystem::path(self).parent_path().string());
  std::string appName = "unchanged";
  EXPECT_FALSE(ProcessUtils::IsCurrentProcessRunningFromAnApp(appName, ""));
  EXPECT_EQ(appName, "unchanged");
}

TEST(GetQuotedExecutable, Table) {
  struct Case {
    const char* exe;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"/a b/Tool", {}, Quoventa::ZRTUtils::StringUtils::QuoteFilePath("/a b/Tool", "")},
      {"/a b/Tool", {"x"}, "/a b/Tool"},
      {"/a/Tool", {"x", "y"}, "/a/Tool"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessUtils::GetQuotedExecutable(c.exe, c.args, ""), c.expected)
        << "exe=" << c.exe << " args=" << c.args.size();
  }
}

class LaunchTest : public QvTest::CapturedLog {
 protected:
  void SetUp() override {
    CapturedLog::SetUp();
    if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
    ASSERT_FALSE(QvTest::QvRecordArgsPath().empty()) << "qv_record_args is not built";
    signers_ = std::make_unique<QvTest::TrustedSigners>();
    record_env_ = std::make_unique<QvTest::ScopedEnv>("QV_RECORD_ARGS_FILE", record_);
  }

  // A copy of the recorder named `name`, signed by `signer` ("" none), with
  // `mode`, then given to `owner` when one is named (root only).
  std::string Recorder(const std::string& name, const std::string& signer, unsigned mode = 0755,
                       std::optional<uid_t> owner = std::nullopt) {
    const std::string path = dir_.Join(std::to_string(count_++) + "/" + name);
    QvTest::CopyFile(QvTest::QvRecordArgsPath(), path, mode);
    if (!signer.empty()) signers_->Sign(signer, path);
    if (owner && geteuid() == 0) {
      EXPECT_EQ(chown(path.c_str(), *owner, -1), 0) << path;
    }
    return path;
  }

  // True when a Warn line since the last lines_.clear() holds `text`.
  bool Warned(const std::string& text) const {
    for (const QvTest::LogLine& line : lines_) {
      if (line.level == LOGLEVEL_WARN && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // What a Warn line says between the path refused and the entry to blame.
  static constexpr char kRefusal[] = " refused, another user may rewrite or replace it: ";

  QvTest::TempDir dir_;
  const std::string record_ = dir_.Join("record");
  std::unique_ptr<QvTest::TrustedSigners> signers_;
  std::unique_ptr<QvTest::ScopedEnv> record_env_;
  int count_ = 0;
};

TEST_F(LaunchTest, WaitedLaunchTable) {
  const std::vector<std::string> awkward = {"", "two words", "\"quoted\"", "line\nfeed", "$HOME",
                                            "--flag=1"};
  const std::string folder = dir_.Join("Plain");
  boost::filesystem::create_directories(folder);
  boost::filesystem::create_directories(dir_.Join("Tool.APP"));
  struct Case {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
    const char* exit_code_env;  // QV_RECORD_EXIT_CODE, or nullptr
    const char* signal_env;     // QV_RECORD_SIGNAL, or nullptr
    ZRTStatus expected;
    int exit_code;  // expected *exitCode
    bool runs;      // the recorder ran
    const char* why = nullptr;  // a piece of the Warn line of a refusal
    bool needs_root = false;
  } cases[] = {
      {"signed, no arguments", Recorder("tool", "team"), {}, nullptr, nullptr, ZRT_STATUS_SUCCESS,
       0, true},
      {"signed, awkward arguments", Recorder("tool", "team"), awkward, "7", nullptr,
       ZRT_STATUS_SUCCESS, 7, true},
      {"signed, ends by a signal", Recorder("tool", "team"), {"x"}, nullptr, "15",
       ZRT_STATUS_SUCCESS, SIGTERM, true},
      {"signed, killed", Recorder("tool", "team"), {}, nullptr, "9", ZRT_STATUS_SUCCESS, SIGKILL,
       true},
      // Bytes that another user may rewrite after the check are never run.
      {"signed, group-writable", Recorder("tool", "team", 0775), {}, nullptr, nullptr,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, kUntouchedExitCode, false,
       "tool: writable by its group (mode 0775)"},
      {"signed, writable by all", Recorder("tool", "team", 0757), {}, nullptr, nullptr,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, kUntouchedExitCode, false, "writable by every user"},
      {"signed, another user's", Recorder("tool", "team", 0755, kNobody), {}, nullptr, nullptr,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, kUntouchedExitCode, false,
       "owned by user id 65534, neither root nor user id 0", true},
      {"signed, exits 255", Recorder("tool", "team"), {}, "255", nullptr, ZRT_STATUS_SUCCESS, 255,
       true},
      {"unsigned", Recorder("tool", ""), {"x"}, nullptr, nullptr,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, kUntouchedExitCode, false},
      {"other team", Recorder("tool", "other team"), {}, nullptr, nullptr,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, kUntouchedExitCode, false},
      {"look-alike root", Recorder("tool", "look-alike root"), {}, nullptr, nullptr,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, kUntouchedExitCode, false},
      // Renaming a program to an archive or script name waives nothing.
      {"unsigned .zip", Recorder("tool.zip", ""), {}, nullptr, nullptr,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, kUntouchedExitCode, false},
      {"unsigned .sh", Recorder("tool.sh", ""), {}, nullptr, nullptr,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, kUntouchedExitCode, false},
      {"signed, not executable", Recorder("tool", "team", 0644), {}, nullptr, nullptr,
       ZRT_STATUS_FAILED, EACCES, false},
      {"missing", dir_.Join("none"), {}, nullptr, nullptr, ZRT_STATUS_FILE_NOT_FOUND,
       kUntouchedExitCode, false},
      {"plain folder", folder, {}, nullptr, nullptr, ZRT_STATUS_PATH_IS_DIRECTORY,
       kUntouchedExitCode, false},
      {"upper-case bundle name", dir_.Join("Tool.APP"), {}, nullptr, nullptr,
       ZRT_STATUS_PATH_IS_DIRECTORY, kUntouchedExitCode, false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    unlink(record_.c_str());
    lines_.clear();
    QvTest::ScopedEnv code("QV_RECORD_EXIT_CODE",
                           c.exit_code_env ? std::optional<std::string>(c.exit_code_env)
                                           : std::nullopt);
    QvTest::ScopedEnv sig("QV_RECORD_SIGNAL",
                          c.signal_env ? std::optional<std::string>(c.signal_env) : std::nullopt);
    int exitCode = kUntouchedExitCode;
    int pid = kUntouchedPid;
    EXPECT_EQ(ProcessUtils::LaunchProcessWithSamePrivilege(c.exe, c.args, true, &exitCode, false,
                                                           &pid, "tag"),
              c.expected)
        << c.name;
    EXPECT_EQ(exitCode, c.exit_code) << c.name;
    EXPECT_EQ(pid != kUntouchedPid, c.expected == ZRT_STATUS_SUCCESS) << c.name;
    const std::optional<std::vector<std::string>> recorded = QvTest::RecordedArgs(record_);
    EXPECT_EQ(recorded.has_value(), c.runs) << c.name;
    if (c.runs && recorded) {
      std::vector<std::string> expected = {c.exe};
      expected.insert(expected.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(*recorded, expected) << c.name;
    }
    // A refused signature says why, at Warn.
    if (c.expected == ZRT_STATUS_INVALID_DIGITAL_SIGNATURE ||
        c.expected == ZRT_STATUS_FILE_NOT_FOUND) {
      bool warned = false;
      for (const QvTest::LogLine& line : lines_) {
        warned = warned ||
                 (line.level == LOGLEVEL_WARN && line.text.find(c.exe) != std::string::npos &&
                  line.text.find(c.why != nullptr ? c.why : "") != std::string::npos);
      }
      EXPECT_TRUE(warned) << c.name;
    }
  }
}

TEST_F(LaunchTest, NullOutParametersAreNotWritten) {
  QvTest::ScopedEnv code("QV_RECORD_EXIT_CODE", std::string("3"));
  EXPECT_EQ(ProcessUtils::LaunchProcessWithSamePrivilege(Recorder("tool", "team"), {}, false,
                                                         nullptr, false, nullptr, ""),
            ZRT_STATUS_SUCCESS);
  EXPECT_TRUE(QvTest::RecordedArgs(record_).has_value());
}

// A program that calls the library may leave SIGCHLD so that the system reaps
// its children the moment they end; both waiting launches still hand it the
// program's exit code.
TEST_F(LaunchTest, WaitingLaunchesGetTheExitCodeWhateverTheCallersChildSignal) {
  if (!QvTest::KernelKeepsTheEndOfReapedChildren()) {
    GTEST_SKIP() << "this kernel keeps nothing of a child the system reaped (Linux 6.15 on)";
  }
  const std::string exe = Recorder("tool", "team");
  const QvTest::ScopedEnv code("QV_RECORD_EXIT_CODE", std::string("7"));
  struct Form {
    const char* name;
    std::function<ZRTStatus(int&)> launch;
  } forms[] = {
      {"argument vector, waited",
       [&](int& exitCode) {
         return ProcessUtils::LaunchProcessWithSamePrivilege(exe, {}, true, &exitCode, false,
                                                             nullptr, "");
       }},
      {"command line with a time-out",
       [&](int& exitCode) {
         return ProcessUtils::LaunchProcessWithSamePrivilege(exe, "", std::chrono::seconds(20),
                                                             exitCode, false, "");
       }},
  };
  for (const QvTest::ChildSignal setting : QvTest::kReapingChildSignals) {
    const QvTest::ScopedChildSignal disposition(setting);
    for (const Form& form : forms) {
      int exitCode = kUntouchedExitCode;
      EXPECT_EQ(form.launch(exitCode), ZRT_STATUS_SUCCESS) << Name(setting) << ", " << form.name;
      EXPECT_EQ(exitCode, 7) << Name(setting) << ", " << form.name;
    }
  }
}

TEST_F(LaunchTest, NoWaitReturnsAtOnceAndLeavesNoChild) {
  const std::string exe = Recorder("tool", "team");
  int exitCode = kUntouchedExitCode;
  int pid = kUntouchedPid;
  EXPECT_EQ(ProcessUtils::LaunchProcessWithSamePrivilege(exe, {"a", "b c"}, true, &exitCode, true,
                                                         &pid, ""),
            ZRT_STATUS_SUCCESS);
  EXPECT_EQ(exitCode, kUntouchedExitCode);
  EXPECT_GT(pid, 0);
  ASSERT_TRUE(QvTest::WaitForFile(record_));
  EXPECT_EQ(QvTest::RecordedArgs(record_), (std::vector<std::string>{exe, "a", "b c"}));
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(LaunchTest, BundleStartsThroughTheOpenTool) {
  QvTest::ScopedPlatformRoot root;
  // The system's launcher tool, replaced by the recorder.
  QvTest::CopyFile(QvTest::QvRecordArgsPath(), root.Host("/usr/bin/open"));
  const std::string open_tool = root.Host("/usr/bin/open");
  const std::string bundle = dir_.Join("Tool.app");
  QvTest::WriteFile(bundle + "/Contents/MacOS/Tool", "program");
  signers_->Sign("team", bundle);
  const std::string unsealed = dir_.Join("Unsealed.app");
  QvTest::WriteFile(unsealed + "/Contents/MacOS/Tool", "program");
  struct Case {
    std::string exe;
    bool background;
    std::vector<std::string> args;
    ZRTStatus expected;
    std::vector<std::string> recorded;  // empty: the tool never ran
  } cases[] = {
      {bundle, true, {}, ZRT_STATUS_SUCCESS, {open_tool, "-g", bundle}},
      {bundle, false, {}, ZRT_STATUS_SUCCESS, {open_tool, "-a", bundle}},
      {bundle, true, {"a1", "a 2"}, ZRT_STATUS_SUCCESS,
       {open_tool, "-g", bundle, "--args", "a1", "a 2"}},
      // A trailing "/" hides the extension: a folder that is no bundle.
      {bundle + "/", true, {}, ZRT_STATUS_PATH_IS_DIRECTORY, {}},
      {unsealed, true, {}, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, {}},
  };
  for (const Case& c : cases) {
    unlink(record_.c_str());
    int exitCode = kUntouchedExitCode;
    EXPECT_EQ(ProcessUtils::LaunchProcessWithSamePrivilege(c.exe, c.args, c.background, &exitCode,
                                                           false, nullptr, ""),
              c.expected)
        << c.exe << " background=" << c.background;
    const std::optional<std::vector<std::string>> recorded = QvTest::RecordedArgs(record_);
    if (c.recorded.empty()) {
      EXPECT_FALSE(recorded.has_value()) << c.exe;
      EXPECT_EQ(exitCode, kUntouchedExitCode) << c.exe;
    } else {
      EXPECT_EQ(recorded, c.recorded) << c.exe << " background=" << c.background;
      EXPECT_EQ(exitCode, 0) << c.exe;
    }
  }
}

// A sealed bundle runs as root only when nobody else may change it: another
// user could otherwise put code of their own in it between the seal check
// and the start. The rule refuses before the seal is even read.
TEST_F(LaunchTest, BundleOthersMayChangeIsRefusedBeforeItsSeal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another user";
  QvTest::ScopedPlatformRoot root;
  QvTest::CopyFile(QvTest::QvRecordArgsPath(), root.Host("/usr/bin/open"));
  auto give = [](const std::string& path) { return lchown(path.c_str(), kNobody, -1); };
  auto mode = [](mode_t bits) {
    return [bits](const std::string& path) { return chmod(path.c_str(), bits); };
  };
  const std::string owned = ": owned by user id 65534, neither root nor user id 0";
  struct Case {
    const char* name;
    const char* entry;  // under the bundle, changed after the seal by `change`
    std::function<int(const std::string&)> change;
    std::string why;  // after the bundle path in the Warn line; "" when it starts
  } cases[] = {
      {"root's", "", [](const std::string&) { return 0; }, ""},
      {"the bundle another user's", "", give, owned},
      {"its program another user's", "/Contents/MacOS/Tool", give, "/Contents/MacOS/Tool" + owned},
      {"its program's folder writable by all", "/Contents/MacOS", mode(0757),
       "/Contents/MacOS: writable by every user (mode 0757)"},
      {"a set-up file group-writable", "/Contents/Helper/setup.xml", mode(0664),
       "/Contents/Helper/setup.xml: writable by its group (mode 0664)"},
  };
  for (const Case& c : cases) {
    unlink(record_.c_str());
    lines_.clear();
    const std::string bundle = dir_.Join(std::to_string(count_++) + "/Tool.app");
    QvTest::WriteFile(bundle + "/Contents/MacOS/Tool", "program");
    QvTest::WriteFile(bundle + "/Contents/Helper/setup.xml", "<setup/>");
    signers_->Sign("team", bundle);
    ASSERT_EQ(c.change(bundle + c.entry), 0) << c.name;
    int exitCode = kUntouchedExitCode;
    const ZRTStatus status = ProcessUtils::LaunchProcessWithSamePrivilege(
        bundle, {}, true, &exitCode, false, nullptr, "tag");
    if (c.why.empty()) {
      EXPECT_EQ(status, ZRT_STATUS_SUCCESS) << c.name;
      EXPECT_TRUE(QvTest::RecordedArgs(record_).has_value()) << c.name;
      continue;
    }
    EXPECT_EQ(status, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE) << c.name;
    EXPECT_EQ(exitCode, kUntouchedExitCode) << c.name;
    EXPECT_FALSE(QvTest::RecordedArgs(record_).has_value()) << c.name;
    EXPECT_TRUE(Warned(bundle + kRefusal + bundle + c.why)) << c.name;
  }
}

// In a folder another user may write, root's signed program can be renamed
// away and a link to any other signed program put in its place: that program
// must not run with the arguments meant for the first.
TEST_F(LaunchTest, ASignedProgramSwappedForAnotherNeverRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string other = dir_.Join("other/tool");
  QvTest::WriteFile(other, "#!/bin/sh\nprintf 'other\\0' > \"$QV_RECORD_ARGS_FILE\"\n");
  chmod(other.c_str(), 0755);
  signers_->Sign("team", other);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // the other user may come in
  const std::string owned = ": owned by user id 65534, neither root nor user id 0";
  struct Case {
    const char* name;
    mode_t mode;     // of the shared folder, root's unless `nobodys`
    bool nobodys;    // the shared folder belongs to nobody
    bool by_nobody;  // nobody swaps the program, else root does
    ZRTStatus expected;
    std::string why;  // after the shared folder's path in the Warn line
  } cases[] = {
      {"a folder of another user", 0755, true, true, ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, owned},
      {"a sticky folder, another user's link", 01777, false, true,
       ZRT_STATUS_INVALID_DIGITAL_SIGNATURE, "/Installer" + owned},
      // The same swap by root itself: its own link is followed.
      {"root's folder, root's link", 0755, false, false, ZRT_STATUS_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    unlink(record_.c_str());
    lines_.clear();
    const std::string exe = Recorder("Installer", "team");
    const std::string shared = boost::filesystem::path(exe).parent_path().string();
    ASSERT_EQ(chmod(shared.c_str(), c.mode), 0) << c.name;
    if (c.nobodys) {
      ASSERT_EQ(chown(shared.c_str(), kNobody, -1), 0) << c.name;
    }
    // Where the name is free (a sticky folder keeps root's file), the link
    // goes in before root comes to run it.
    if (c.mode & S_ISVTX) {
      ASSERT_EQ(unlink(exe.c_str()), 0) << c.name;
    }
    auto swap = [&] {
      if (!(c.mode & S_ISVTX) && rename(exe.c_str(), (exe + ".old").c_str()) != 0) return 1;
      return symlink(other.c_str(), exe.c_str()) == 0 ? 0 : 2;
    };
    ASSERT_EQ(c.by_nobody ? QvTest::RunInChildAs(kNobody, swap) : swap(), 0) << c.name;

    int exitCode = kUntouchedExitCode;
    EXPECT_EQ(ProcessUtils::LaunchProcessWithSamePrivilege(exe, {"--install_mode", "install"}, true,
                                                           &exitCode, false, nullptr, "tag"),
              c.expected)
        << c.name;
    const std::optional<std::vector<std::string>> recorded = QvTest::RecordedArgs(record_);
    if (c.expected == ZRT_STATUS_SUCCESS) {
      EXPECT_EQ(recorded, std::vector<std::string>{"other"}) << c.name;
      continue;
    }
    EXPECT_FALSE(recorded.has_value()) << c.name;
    EXPECT_TRUE(Warned(exe + kRefusal + shared + c.why)) << c.name;
  }
}

TEST_F(LaunchTest, VerifyProcessSignatureWaivesNothing) {
  struct Case {
    std::string exe;
    ZRTStatus expected;
  } cases[] = {
      {Recorder("tool", "team"), ZRT_STATUS_SUCCESS},
      {Recorder("tool.zip", ""), ZRT_STATUS_INVALID_DIGITAL_SIGNATURE},
      {Recorder("tool.sh", ""), ZRT_STATUS_INVALID_DIGITAL_SIGNATURE},
      {dir_.Join("none"), ZRT_STATUS_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    lines_.clear();
    EXPECT_EQ(ProcessUtils::VerifyProcessSignature(c.exe, false, "tag"), c.expected) << c.exe;
  }
  bool missing_line = false;
  for (const QvTest::LogLine& line : lines_) {
    missing_line = missing_line ||
                   line.text.find("[ VerifyProcessSignature ]  tag Path: " + dir_.Join("none") +
                                  " doesn't exists ") != std::string::npos;
  }
  EXPECT_TRUE(missing_line);
}

}  // namespace
