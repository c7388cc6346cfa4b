#include "platform/task.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/signing.h"
#include "support/test_support.h"

namespace {

using Quoventa::Platform::Child;
using Quoventa::Platform::ExitReport;
using Quoventa::Platform::LaunchOptions;
using Ending = ExitReport::Ending;
using Clock = std::chrono::steady_clock;

bool IsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Run, EndingTable) {
  QvTest::TempDir dir;
  const std::string not_executable = dir.Join("data");
  QvTest::WriteFile(not_executable, "#!/bin/sh\nexit 0\n");
  chmod(not_executable.c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    Ending ending;
    int code;
    const char* error;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, Ending::kExited, 0, ""},
      {{"/bin/sh", "-c", "exit 3"}, Ending::kExited, 3, ""},
      {{"/bin/sh", "-c", "exit 255"}, Ending::kExited, 255, ""},
      {{"/bin/sh", "-c", "kill -TERM $$"}, Ending::kSignaled, SIGTERM, ""},
      {{"/bin/sh", "-c", "kill -KILL $$"}, Ending::kSignaled, SIGKILL, ""},
      {{dir.Join("missing")}, Ending::kNotStarted, ENOENT, "exec: "},
      {{not_executable}, Ending::kNotStarted, EACCES, "exec: "},
      // A name is never looked up in PATH.
      {{"sh", "-c", "exit 0"}, Ending::kNotStarted, ENOENT, "exec: "},
      {{}, Ending::kNotStarted, EINVAL, "start: "},
  };
  for (const Case& c : cases) {
    const std::string shown = c.argv.empty() ? "<none>" : c.argv.back();
    pid_t pid = -7;
    const ExitReport report = Quoventa::Platform::Run(c.argv, {}, &pid);
    EXPECT_EQ(report.ending, c.ending) << "argv=" << shown << " error=" << report.error;
    EXPECT_EQ(report.code, c.code) << "argv=" << shown;
    EXPECT_EQ(report.error.rfind(c.error, 0), 0u) << "argv=" << shown << " error=" << report.error;
    EXPECT_EQ(pid != -7, c.ending != Ending::kNotStarted) << "argv=" << shown;
  }
}

TEST(Run, ArgumentVectorArrivesUnchanged) {
  ASSERT_FALSE(QvTest::QvRecordArgsPath().empty());
  QvTest::TempDir dir;
  const std::string record = dir.Join("record");
  QvTest::ScopedEnv file("QV_RECORD_ARGS_FILE", record);
  const std::vector<std::string> argv = {QvTest::QvRecordArgsPath(),
                                         "",
                                         "a b",
                                         "\"quoted\"",
                                         "x\ny",
                                         "--flag=1",
                                         "$HOME",
                                         "*",
                                         "\xc3\xbc"};
  const ExitReport report = Quoventa::Platform::Run(argv, {});
  ASSERT_TRUE(report.Succeeded()) << report.error;
  EXPECT_EQ(QvTest::RecordedArgs(record), argv);
}

TEST(Run, CapturesOutputToItsEnd) {
  struct Case {
    std::vector<std::string> argv;
    size_t size;
    const char* text;  // "" to check the size only
  } cases[] = {
      {{"/bin/sh", "-c", "printf 'one\\ntwo'"}, 7, "one\ntwo"},
      // More than a pipe holds: the child would block if nobody read.
      {{"/bin/sh", "-c", "head -c 1048576 /dev/zero"}, 1048576, ""},
      {{"/bin/sh", "-c", "exit 0"}, 0, ""},
  };
  for (const Case& c : cases) {
    LaunchOptions options;
    options.output = Quoventa::Platform::ChildOutput::kCapture;
    const ExitReport report = Quoventa::Platform::Run(c.argv, options);
    EXPECT_TRUE(report.Succeeded()) << c.argv.back() << " " << report.error;
    EXPECT_EQ(report.output.size(), c.size) << c.argv.back();
    if (c.text[0] != '\0') {
      EXPECT_EQ(report.output, c.text) << c.argv.back();
    }
  }
}

TEST(Run, DoesNotWaitForDescendantsHoldingTheOutput) {
  LaunchOptions options;
  options.output = Quoventa::Platform::ChildOutput::kCapture;
  const Clock::time_point start = Clock::now();
  const ExitReport report =
      Quoventa::Platform::Run({"/bin/sh", "-c", "sleep 3 2>/dev/null & echo done"}, options);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(report.Succeeded()) << report.error;
  EXPECT_EQ(report.output, "done\n");
}

TEST(Run, TimeOutKillsAndReaps) {
  struct Case {
    bool capture;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    LaunchOptions options;
    options.timeout = std::chrono::milliseconds(200);
    if (c.capture) options.output = Quoventa::Platform::ChildOutput::kCapture;
    pid_t pid = -1;
    const Clock::time_point start = Clock::now();
    const ExitReport report = Quoventa::Platform::Run({"/bin/sleep", "30"}, options, &pid);
    EXPECT_EQ(report.ending, Ending::kTimedOut) << "capture=" << c.capture;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "capture=" << c.capture;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(IsGone(pid)) << "capture=" << c.capture;
  }
}

TEST(Run, EndsWithinTheTimeOutIsNormal) {
  LaunchOptions options;
  options.timeout = std::chrono::seconds(20);
  const ExitReport report = Quoventa::Platform::Run({"/bin/sh", "-c", "exit 4"}, options);
  EXPECT_EQ(report.ending, Ending::kExited);
  EXPECT_EQ(report.code, 4);
}

TEST(Run, WorkingDirectory) {
  QvTest::TempDir dir;
  LaunchOptions options;
  options.output = Quoventa::Platform::ChildOutput::kCapture;
  options.working_directory = dir.path();
  EXPECT_EQ(Quoventa::Platform::Run({"/bin/pwd"}, options).output, dir.path() + "\n");
  options.working_directory = dir.Join("missing");
  const ExitReport report = Quoventa::Platform::Run({"/bin/pwd"}, options);
  EXPECT_EQ(report.ending, Ending::kNotStarted);
  EXPECT_EQ(report.error.rfind("chdir: ", 0), 0u) << report.error;
}

// The program started from a descriptor is the one that was opened, whatever
// the path names by the time it starts.
TEST(Run, StartsTheOpenedFileNotWhatThePathBecame) {
  ASSERT_FALSE(QvTest::QvRecordArgsPath().empty());
  QvTest::TempDir dir;
  const std::string record = dir.Join("record");
  QvTest::ScopedEnv file("QV_RECORD_ARGS_FILE", record);
  const std::string swapped_in = "#!/bin/sh\nprintf swapped > \"$QV_RECORD_ARGS_FILE\"\n";
  struct Case {
    const char* name;
    std::string original;  // empty: the recorder
  } cases[] = {
      {"executable", ""},
      {"script", "#!/bin/sh\nprintf 'original\\0' > \"$QV_RECORD_ARGS_FILE\"\n"},
  };
  for (const Case& c : cases) {
    unlink(record.c_str());
    const std::string path = dir.Join(std::string("program-") + c.name);
    if (c.original.empty()) {
      QvTest::CopyFile(QvTest::QvRecordArgsPath(), path);
    } else {
      QvTest::WriteFile(path, c.original);
      chmod(path.c_str(), 0755);
    }
    int error_number = 0;
    Quoventa::Platform::ScopedFd fd = Quoventa::Platform::OpenProgramFile(path, &error_number);
    ASSERT_TRUE(fd.valid()) << c.name << " errno=" << error_number;

    const std::string replacement = path + ".new";
    QvTest::WriteFile(replacement, swapped_in);
    chmod(replacement.c_str(), 0755);
    ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);

    LaunchOptions options;
    options.program_fd = fd.get();
    const ExitReport report = Quoventa::Platform::Run({path, "arg"}, options);
    EXPECT_TRUE(report.Succeeded()) << c.name << " " << report.error;
    const std::optional<std::vector<std::string>> args = QvTest::RecordedArgs(record);
    ASSERT_TRUE(args.has_value()) << c.name;
    if (c.original.empty()) {
      EXPECT_EQ(*args, (std::vector<std::string>{path, "arg"})) << c.name;
    } else {
      EXPECT_EQ(*args, std::vector<std::string>{"original"}) << c.name;
    }
  }
}

TEST(OpenProgramFile, RefusesWhatIsNoFile) {
  QvTest::TempDir dir;
  mkfifo(dir.Join("fifo").c_str(), 0644);
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {dir.path(), EISDIR},
      {dir.Join("fifo"), EACCES},
      {dir.Join("missing"), ENOENT},
  };
  for (const Case& c : cases) {
    int error_number = 0;
    EXPECT_FALSE(Quoventa::Platform::OpenProgramFile(c.path, &error_number).valid()) << c.path;
    EXPECT_EQ(error_number, c.error) << c.path;
  }
}

TEST(Child, NeverWaitedIsKilledAndReaped) {
  pid_t pid = -1;
  {
    Child child;
    ExitReport failure;
    ASSERT_TRUE(Quoventa::Platform::Launch({"/bin/sleep", "30"}, {}, &child, &failure));
    pid = child.pid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_TRUE(IsGone(pid));
}

TEST(Child, SecondWaitFails) {
  Child child;
  ExitReport failure;
  ASSERT_TRUE(Quoventa::Platform::Launch({"/bin/sh", "-c", "exit 2"}, {}, &child, &failure));
  EXPECT_EQ(child.Wait().code, 2);
  const ExitReport again = child.Wait();
  EXPECT_EQ(again.ending, Ending::kWaitFailed);
  EXPECT_EQ(again.code, ECHILD);
}

TEST(LaunchDetached, RunsWithoutLeavingAChildBehind) {
  ASSERT_FALSE(QvTest::QvRecordArgsPath().empty());
  QvTest::TempDir dir;
  const std::string record = dir.Join("record");
  QvTest::ScopedEnv file("QV_RECORD_ARGS_FILE", record);
  pid_t pid = -1;
  ExitReport failure;
  ASSERT_TRUE(Quoventa::Platform::LaunchDetached({QvTest::QvRecordArgsPath(), "detached"}, {}, &pid,
                                                 &failure))
      << failure.error;
  EXPECT_GT(pid, 0);
  ASSERT_TRUE(QvTest::WaitForFile(record));
  EXPECT_EQ(QvTest::RecordedArgs(record),
            (std::vector<std::string>{QvTest::QvRecordArgsPath(), "detached"}));
  // This process has no child at all: nothing of it can become our zombie.
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(LaunchDetached, ReportsAFailedExec) {
  QvTest::TempDir dir;
  pid_t pid = -5;
  ExitReport failure;
  EXPECT_FALSE(Quoventa::Platform::LaunchDetached({dir.Join("missing")}, {}, &pid, &failure));
  EXPECT_EQ(failure.ending, Ending::kNotStarted);
  EXPECT_EQ(failure.code, ENOENT);
  EXPECT_EQ(pid, -5);
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST(Run, DropsEveryIdToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Quoventa::Platform::UserSwitch nobody;
  std::string error;
  ASSERT_TRUE(Quoventa::Platform::UserSwitchFor(65534, &nobody, &error)) << error;
  LaunchOptions options;
  options.output = Quoventa::Platform::ChildOutput::kCapture;
  options.run_as = nobody;
  const ExitReport report = Quoventa::Platform::Run(
      {"/bin/sh", "-c", "cat /proc/self/status | grep -E '^(Uid|Gid|Groups):'; echo $HOME $USER"},
      options);
  ASSERT_TRUE(report.Succeeded()) << report.error;
  const std::string id = std::to_string(nobody.uid);
  const std::string gid = std::to_string(nobody.gid);
  EXPECT_NE(report.output.find("Uid:\t" + id + "\t" + id + "\t" + id + "\t" + id),
            std::string::npos)
      << report.output;
  EXPECT_NE(report.output.find("Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid),
            std::string::npos)
      << report.output;
  EXPECT_EQ(report.output.find("Groups:\t0"), std::string::npos) << report.output;
  EXPECT_NE(report.output.find(nobody.home + " " + nobody.user + "\n"), std::string::npos)
      << report.output;
}

// The mask in a "Sig...:" line of /proc/<pid>/status text, or ~0 when absent.
unsigned long long SignalMask(const std::string& status, const std::string& key) {
  const size_t at = status.find("\n" + key + ":\t");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + key.size() + 3, 16), nullptr, 16);
}

unsigned long long Bit(int signal_number) { return 1ULL << (signal_number - 1); }

void CountSignal(int) {}

// The child runs in the caller's memory with every signal blocked until it has
// set its own up: the program still starts with nothing blocked, no caught
// signal, SIGPIPE at its default and what the caller ignores ignored, and the
// caller keeps its own mask and handlers.
TEST(Run, SignalStateOfChildAndCaller) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  struct sigaction caught {};
  caught.sa_handler = CountSignal;
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction old_usr2 {}, old_pipe {}, old_hup {};
  ASSERT_EQ(sigaction(SIGUSR2, &caught, &old_usr2), 0);
  ASSERT_EQ(sigaction(SIGPIPE, &ignored, &old_pipe), 0);
  ASSERT_EQ(sigaction(SIGHUP, &ignored, &old_hup), 0);

  LaunchOptions options;
  options.output = Quoventa::Platform::ChildOutput::kCapture;
  const ExitReport report = Quoventa::Platform::Run({"/bin/cat", "/proc/self/status"}, options);

  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  struct sigaction usr2_after {};
  sigaction(SIGUSR2, nullptr, &usr2_after);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);

  ASSERT_TRUE(report.Succeeded()) << report.error;
  EXPECT_EQ(SignalMask(report.output, "SigBlk"), 0u) << report.output;
  EXPECT_EQ(SignalMask(report.output, "SigCgt"), 0u) << report.output;
  const unsigned long long child_ignores = SignalMask(report.output, "SigIgn");
  EXPECT_EQ(child_ignores & Bit(SIGHUP), Bit(SIGHUP)) << report.output;
  EXPECT_EQ(child_ignores & Bit(SIGPIPE), 0u) << report.output;
  for (int signal_number = 1; signal_number < 32; ++signal_number) {
    EXPECT_EQ(sigismember(&after, signal_number), signal_number == SIGUSR1 ? 1 : 0)
        << "signal " << signal_number;
  }
  EXPECT_EQ(usr2_after.sa_handler, CountSignal);
}

TEST(Run, TellsAFailedUserSwitchFromAFailedExec) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Quoventa::Platform::UserSwitch root;
  std::string error;
  ASSERT_TRUE(Quoventa::Platform::UserSwitchFor(0, &root, &error)) << error;
  // Only an unprivileged process can fail to take on another user: drop to
  // nobody in a child and ask for root there.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    LaunchOptions options;
    options.run_as = root;
    const ExitReport refused = Quoventa::Platform::Run({"/bin/true"}, options);
    if (refused.ending != Ending::kNotStarted || !refused.user_switch_failed) _exit(11);
    const ExitReport missing = Quoventa::Platform::Run({"/nonexistent/program"}, LaunchOptions());
    if (missing.ending != Ending::kNotStarted || missing.user_switch_failed) _exit(12);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop, 11: switch failure not told, "
                                       "12: exec failure taken for a switch failure";
}

TEST(UserSwitchFor, UnknownUser) {
  Quoventa::Platform::UserSwitch user;
  user.uid = 42;
  std::string error;
  EXPECT_FALSE(Quoventa::Platform::UserSwitchFor(3999999, &user, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(user.uid, 42u);
}

}  // namespace
