#include "platform/task.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/ioprio.h>
#include <linux/keyctl.h>
#include <linux/securebits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/trusted_path.h"
#include "platform/user_identity.h"
#include "support/child_process.h"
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
    Quoventa::Platform::TrustedPath::Refusal refusal;
    Quoventa::Platform::ScopedFd fd = Quoventa::Platform::TrustedPath::OpenFile(
        path, Quoventa::Platform::EffectiveUserId(), refusal);
    ASSERT_TRUE(fd.valid()) << c.name << " " << refusal.reason;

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

// In the pid namespace's first process: the child under test runs in a
// second process that ignores SIGCHLD, so the system reaps its program the
// moment it ends. This one then hands the freed number to a process of its own
// (the namespace gives numbers out in order, from ns_last_pid on) and checks
// that the wait that follows did not kill it.
int WaitAfterTheNumberWasTakenOver() {
  int ask[2];
  int answer[2];
  if (pipe(ask) != 0 || pipe(answer) != 0) return 20;
  const pid_t tester = fork();
  if (tester < 0) return 20;
  if (tester == 0) {
    signal(SIGCHLD, SIG_IGN);
    Child child;
    ExitReport failure;
    if (!Quoventa::Platform::Launch({"/bin/true"}, {}, &child, &failure)) _exit(2);
    const pid_t number = child.pid();
    for (int i = 0; kill(number, 0) == 0; ++i) {
      if (i == 5000) _exit(3);
      usleep(1000);
    }
    pid_t taken = -1;
    if (write(ask[1], &number, sizeof number) != sizeof number ||
        read(answer[0], &taken, sizeof taken) != sizeof taken) {
      _exit(20);
    }
    if (taken != number) _exit(4);
    // The wait fails, or tells how the program ended where the kernel kept
    // that with its process descriptor.
    const ExitReport report = child.Wait();
    _exit(report.ending == Ending::kWaitFailed || report.Succeeded() ? 0 : 5);
  }
  pid_t wanted = -1;
  if (read(ask[0], &wanted, sizeof wanted) != sizeof wanted) return 20;
  const std::string last = std::to_string(wanted - 1);
  const int counter = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (counter < 0 ||
      write(counter, last.data(), last.size()) != static_cast<ssize_t>(last.size())) {
    return 21;
  }
  close(counter);
  const pid_t other = fork();
  if (other == 0) {
    pause();
    _exit(0);
  }
  if (write(answer[1], &other, sizeof other) != sizeof other) return 20;
  int status = 0;
  waitpid(tester, &status, 0);
  int other_status = 0;
  const bool other_lives = waitpid(other, &other_status, WNOHANG) == 0;
  kill(other, SIGKILL);
  waitpid(other, &other_status, 0);
  if (!WIFEXITED(status)) return 22;
  if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
  return other_lives ? 0 : 30;
}

// Someone else may have reaped the child (here the system, for a caller that
// ignores SIGCHLD). By then its number may name another process, which the
// wait that follows must not kill, whether it fails or reads how the child
// ended from the kernel.
TEST(Child, AFailedWaitNeverKillsTheProcessThatTookTheNumber) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<int> result = QvTest::RunInChildWithin(30000, [] {
    if (unshare(CLONE_NEWPID) != 0) return 77;
    const pid_t first = fork();
    if (first < 0) return 20;
    if (first == 0) {
      // The namespace ends with its first process; end it when the watchdog
      // ends this one.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      _exit(WaitAfterTheNumberWasTakenOver());
    }
    int status = 0;
    waitpid(first, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  });
  ASSERT_TRUE(result.has_value()) << "did not end";
  if (*result == 77) GTEST_SKIP() << "cannot make a pid namespace here";
  EXPECT_EQ(*result, 0)
      << "2: launch failed, 3: the program was not reaped, 4: its number was "
         "not taken over, 5: the wait neither failed nor told the exit, 20-22: set-up, "
         "30: the process that took the number was killed";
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

// `script` run by /bin/sh as `user`, its output captured.
ExitReport RunShellAs(const Quoventa::Platform::UserSwitch& user, const std::string& script) {
  LaunchOptions options;
  options.output = Quoventa::Platform::ChildOutput::kCapture;
  options.run_as = user;
  return Quoventa::Platform::Run({"/bin/sh", "-c", script}, options);
}

TEST(Run, DropsEveryIdToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Quoventa::Platform::UserSwitch nobody;
  std::string error;
  ASSERT_TRUE(Quoventa::Platform::UserSwitchFor(65534, &nobody, &error)) << error;
  const ExitReport report =
      RunShellAs(nobody, "cat /proc/self/status | grep -E '^(Uid|Gid|Groups):'; echo $HOME $USER");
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

// What a forked caller reports about the child it started for another user.
struct CleanStartReport {
  pid_t pid;       // the child's; -1 when the launch failed
  int program_fd;  // the descriptor the program was started from, or -1
  int error;       // errno of a failed launch
};

// A child started for another user by a caller that sits on a terminal (its
// controlling terminal and its standard streams), holds an inheritable
// descriptor (also one above its current limit), and has root's environment:
// the child has none of it.
TEST(Launch, ChildForAnotherUserStartsClean) {
  constexpr int kHighDescriptor = 5000;
  constexpr rlim_t kLoweredLimit = 1024;
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Quoventa::Platform::UserSwitch nobody;
  std::string error;
  ASSERT_TRUE(Quoventa::Platform::UserSwitchFor(65534, &nobody, &error)) << error;
  QvTest::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string home = dir.Join("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), nobody.uid, nobody.gid), 0);
  const std::string secret = dir.Join("secret");
  QvTest::WriteFile(secret, "root only");
  chmod(secret.c_str(), 0600);
  const std::string script = dir.Join("sleeper.sh");
  QvTest::WriteFile(script, "#!/bin/sh\nexec /bin/sleep 30\n");
  chmod(script.c_str(), 0755);
  using Quoventa::Platform::ChildOutput;

  struct Case {
    const char* name;
    bool home;                     // the user's home folder exists
    std::optional<uid_t> runtime;  // owner of /run/user/65534; nullopt: none
    ChildOutput output;
    std::string program;  // started from a descriptor of it; "": /bin/sleep by path
    bool without_close_range;
    // The inheritable descriptor is also held as kHighDescriptor, taken while
    // the caller's limit allowed it, and the limit is then lowered below it.
    bool held_above_the_limit = false;
  } cases[] = {
      {"home, runtime folder", true, 65534, ChildOutput::kInherit, "", false},
      {"no home, no runtime folder, output captured", false, std::nullopt, ChildOutput::kCapture,
       "/bin/sleep", false},
      {"runtime folder of another user", true, 0, ChildOutput::kDiscard, "", false},
      {"a script from its descriptor, without close_range", true, 65534, ChildOutput::kInherit,
       script, true},
      {"a descriptor above a lowered limit, without close_range", true, 65534,
       ChildOutput::kInherit, "", true, true},
      {"a descriptor above a lowered limit", true, 65534, ChildOutput::kInherit, "", false, true},
  };
  for (const Case& c : cases) {
    QvTest::ScopedPlatformRoot root;
    if (c.runtime) {
      const std::string runtime = root.Host("/run/user/65534");
      boost::filesystem::create_directories(runtime);
      ASSERT_EQ(chown(runtime.c_str(), *c.runtime, *c.runtime), 0);
    }
    Quoventa::Platform::UserSwitch user = nobody;
    user.home = c.home ? home : dir.Join("no-home");
    const std::string& program = c.program;

    int report_pipe[2];
    int done_pipe[2];
    ASSERT_EQ(pipe(report_pipe), 0);
    ASSERT_EQ(pipe(done_pipe), 0);
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      close(report_pipe[0]);
      close(done_pipe[1]);
      CleanStartReport report{-1, -1, 0};
      // A session of its own on a new terminal, which is then its
      // controlling terminal and its standard streams.
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (setsid() < 0 || master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(10);
      const int terminal = open(ptsname(master), O_RDWR);
      if (terminal < 0 || dup2(terminal, 0) < 0 || dup2(terminal, 1) < 0 || dup2(terminal, 2) < 0) {
        _exit(11);
      }
      const int inheritable = open(secret.c_str(), O_RDONLY);
      if (inheritable < 0 || chdir(dir.path().c_str()) != 0) _exit(12);
      if (c.held_above_the_limit) {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max <= kHighDescriptor) _exit(15);
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 ||
            dup2(inheritable, kHighDescriptor) != kHighDescriptor) {
          _exit(15);
        }
        limit.rlim_cur = kLoweredLimit;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(15);
      }
      clearenv();
      for (const char* entry :
           {"HOME=/root", "USER=root", "LOGNAME=root", "SHELL=/bin/bash",
            "PATH=/root/bin:/usr/bin:/bin", "PWD=/root", "OLDPWD=/", "SUDO_USER=admin",
            "SUDO_UID=1000", "LD_LIBRARY_PATH=/qv-nowhere", "LD_BIND_NOW=1", "QV_SECRET=x",
            "XDG_RUNTIME_DIR=/run/user/0", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus",
            "LANG=de_DE.UTF-8", "LC_MESSAGES=C", "DISPLAY=:7", "WAYLAND_DISPLAY=wayland-7"}) {
        putenv(const_cast<char*>(entry));
      }
      setenv("QV_PLATFORM_ROOT", root.path().c_str(), 1);
      Quoventa::Platform::SetCloseRangeMissingForTesting(c.without_close_range);

      LaunchOptions options;
      options.run_as = user;
      options.output = c.output;
      Quoventa::Platform::ScopedFd program_fd;
      if (!program.empty()) {
        Quoventa::Platform::TrustedPath::Refusal refusal;
        program_fd = Quoventa::Platform::TrustedPath::OpenFile(program, 0, refusal);
        if (!program_fd.valid()) _exit(14);
        options.program_fd = program_fd.get();
      }
      const int code = [&] {
        Child child;
        ExitReport failure;
        if (Quoventa::Platform::Launch({program.empty() ? "/bin/sleep" : program, "30"}, options,
                                       &child, &failure)) {
          report.pid = child.pid();
          report.program_fd = program_fd.get();
        } else {
          report.error = failure.code;
        }
        if (write(report_pipe[1], &report, sizeof report) != sizeof report) return 13;
        char ignored;
        while (read(done_pipe[0], &ignored, 1) > 0) {
        }
        return 0;
      }();  // ~Child has killed and reaped the program
      _exit(code);
    }
    close(report_pipe[1]);
    close(done_pipe[0]);
    CleanStartReport report{-1, -1, 0};
    const bool reported = read(report_pipe[0], &report, sizeof report) == sizeof report;
    close(report_pipe[0]);

    std::optional<QvTest::ProcessStart> start;
    if (reported && report.pid > 0) start = QvTest::ReadProcessStart(report.pid);
    close(done_pipe[1]);
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(reported) << c.name << ": the caller ended with " << status
                          << " (15: no descriptor " << kHighDescriptor << " under its hard limit)";
    ASSERT_GT(report.pid, 0) << c.name << ": " << strerror(report.error);
    ASSERT_TRUE(start) << c.name;

    EXPECT_EQ(start->session, report.pid) << c.name;
    EXPECT_EQ(start->terminal, 0) << c.name;
    std::map<int, std::string> standard;
    for (const auto& [fd, target] : start->descriptors) {
      if (fd <= 2) standard[fd] = target.rfind("pipe:", 0) == 0 ? "pipe" : target;
    }
    EXPECT_EQ(standard, (std::map<int, std::string>{
                            {0, "/dev/null"},
                            {1, c.output == ChildOutput::kCapture ? "pipe" : "/dev/null"},
                            {2, "/dev/null"}}))
        << c.name;
    std::map<int, std::string> others = start->descriptors;
    others.erase(0);
    others.erase(1);
    others.erase(2);
    // A script's interpreter reads it through its descriptor, which stays.
    std::map<int, std::string> expected_others;
    if (c.program == script) expected_others[report.program_fd] = script;
    EXPECT_EQ(others, expected_others) << c.name;

    std::vector<std::string> environment = {"HOME=" + user.home,
                                            "USER=nobody",
                                            "LOGNAME=nobody",
                                            "SHELL=" + nobody.shell,
                                            "PATH=/usr/local/bin:/usr/bin:/bin",
                                            "LANG=de_DE.UTF-8",
                                            "LC_MESSAGES=C",
                                            "DISPLAY=:7",
                                            "WAYLAND_DISPLAY=wayland-7"};
    if (c.runtime == 65534u) {
      environment.push_back("XDG_RUNTIME_DIR=" + root.Host("/run/user/65534"));
      environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + root.Host("/run/user/65534") +
                            "/bus");
    }
    // The script's shell exports its working folder before it starts sleep.
    if (c.program == script) environment.push_back("PWD=" + user.home);
    std::sort(environment.begin(), environment.end());
    EXPECT_EQ(start->environment, environment) << c.name;
    EXPECT_EQ(start->working_folder, c.home ? home : "/") << c.name;
  }
}

// The mask in a "Sig...:" line of /proc/<pid>/status text, or ~0 when absent.
unsigned long long SignalMask(const std::string& status, const std::string& key) {
  const size_t at = status.find("\n" + key + ":\t");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + key.size() + 3, 16), nullptr, 16);
}

void CountSignal(int) {}

// The child runs in the caller's memory with every signal blocked until it has
// set its own up: the program still starts with nothing blocked, nothing
// caught and nothing ignored (a program that inherits an ignored SIGCHLD
// cannot wait for its own children), and the caller keeps its own mask and
// handlers.
TEST(Run, SignalStateOfChildAndCaller) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  struct sigaction caught {};
  caught.sa_handler = CountSignal;
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  const int kIgnored[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGXFSZ};
  struct sigaction old_usr2 {};
  struct sigaction old_ignored[std::size(kIgnored)] = {};
  ASSERT_EQ(sigaction(SIGUSR2, &caught, &old_usr2), 0);
  for (size_t i = 0; i < std::size(kIgnored); ++i) {
    ASSERT_EQ(sigaction(kIgnored[i], &ignored, &old_ignored[i]), 0);
  }

  Child child;
  ExitReport failure;
  const bool launched = Quoventa::Platform::Launch({"/bin/sleep", "30"}, {}, &child, &failure);

  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  struct sigaction usr2_after {};
  sigaction(SIGUSR2, nullptr, &usr2_after);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);
  for (size_t i = 0; i < std::size(kIgnored); ++i) sigaction(kIgnored[i], &old_ignored[i], nullptr);

  ASSERT_TRUE(launched) << failure.error;
  ASSERT_TRUE(QvTest::ReadProcessStart(child.pid())) << "the program did not start";
  const std::string status =
      QvTest::ReadFile("/proc/" + std::to_string(child.pid()) + "/status").value_or("");
  EXPECT_EQ(SignalMask(status, "SigBlk"), 0u) << status;
  EXPECT_EQ(SignalMask(status, "SigCgt"), 0u) << status;
  EXPECT_EQ(SignalMask(status, "SigIgn"), 0u) << status;
  for (int signal_number = 1; signal_number < 32; ++signal_number) {
    EXPECT_EQ(sigismember(&after, signal_number),
              signal_number == SIGUSR1 || signal_number == SIGTERM ? 1 : 0)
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

// Runs `caller` in a forked copy of this process, for state that must never
// reach the test runner itself, and gives back the text it returns; nullopt
// when the copy did not end within 30 seconds or could not hand the text over.
std::optional<std::string> TextOfForkedCaller(const std::function<std::string()>& caller) {
  int text_pipe[2];
  if (pipe(text_pipe) != 0) return std::nullopt;
  const std::optional<int> result = QvTest::RunInChildWithin(30000, [&] {
    close(text_pipe[0]);
    const std::string text = caller();
    return write(text_pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                              : 1;
  });
  close(text_pipe[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(text_pipe[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(text_pipe[0]);
  if (result != 0) return std::nullopt;
  return text;
}

// The privileges a caller may hold besides its ids, set up in a forked copy.
struct CallerPrivileges {
  std::vector<gid_t> groups;  // its supplementary groups
  mode_t umask = 022;
  uint32_t inheritable = 0;  // capabilities (below 32) it makes inheritable
  bool ambient = false;      // and raises into its ambient set
  unsigned int securebits = 0;
};

// Takes on `privileges` (this process must be root), starts /bin/sh for
// `user` and returns what the shell read of its own state in
// /proc/<pid>/status, or "not started" and whether the switch failed.
std::string StartFromCallerWith(const CallerPrivileges& privileges,
                                const Quoventa::Platform::UserSwitch& user) {
  if (setgroups(privileges.groups.size(), privileges.groups.data()) != 0) return "set-up: groups";
  umask(privileges.umask);
  if (privileges.inheritable != 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return "set-up: capget";
    data[0].inheritable = privileges.inheritable;
    if (syscall(SYS_capset, &header, data) != 0) return "set-up: capset";
  }
  for (unsigned long cap = 0; privileges.ambient && cap < 32; ++cap) {
    if ((privileges.inheritable & (1u << cap)) != 0 &&
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) {
      return "set-up: ambient";
    }
  }
  if (privileges.securebits != 0 && prctl(PR_SET_SECUREBITS, privileges.securebits) != 0) {
    return "set-up: securebits";
  }
  const ExitReport report =
      RunShellAs(user, "grep -E '^(Umask|Groups|Cap(Inh|Prm|Eff|Amb)):' /proc/$$/status");
  if (report.ending == Ending::kNotStarted) {
    return report.user_switch_failed ? "not started, user switch failed" : "not started";
  }
  return report.Succeeded() ? report.output : "failed: " + report.error;
}

// "Key:\tvalue" lines as a map, values trimmed.
std::map<std::string, std::string> StatusLines(const std::string& text) {
  std::map<std::string, std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string value = line.substr(colon + 1);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t");
    lines[line.substr(0, colon)] =
        first == std::string::npos ? "" : value.substr(first, last - first + 1);
  }
  return lines;
}

// A child for another user holds the groups it is given and no capability,
// whatever the caller holds (a service started with capabilities kept across
// its user switches, inheritable or ambient ones), and starts with the umask
// of a login; when its capabilities cannot be cleared, nothing runs. A child
// for root holds root's permitted and effective capabilities, and no more.
TEST(Run, ChildForAnotherUserHoldsNothingOfTheCallersPrivileges) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Quoventa::Platform::UserSwitch nobody;
  Quoventa::Platform::UserSwitch root;
  std::string error;
  ASSERT_TRUE(Quoventa::Platform::UserSwitchFor(65534, &nobody, &error)) << error;
  ASSERT_TRUE(Quoventa::Platform::UserSwitchFor(0, &root, &error)) << error;
  std::map<std::string, std::string> own =
      StatusLines(QvTest::ReadFile("/proc/self/status").value_or(""));
  // What a caller could pass on: overriding file modes, taking any user id,
  // reading any process's memory.
  constexpr uint32_t kKept = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_SETUID) | (1u << CAP_SYS_PTRACE);
  const std::vector<gid_t> kRootGroups = {0, 4, 27};
  struct Case {
    const char* name;
    CallerPrivileges caller;
    std::optional<std::vector<gid_t>> groups = std::nullopt;  // the switch's; nullopt: nobody's own
    bool runs = true;
    bool to_root = false;
  } cases[] = {
      {"plain caller", {}},
      {"caller's umask 0", {{}, 0}},
      {"caller in groups of its own", {kRootGroups}},
      {"switch to no supplementary group", {kRootGroups}, std::vector<gid_t>{}},
      {"inheritable capabilities", {{}, 022, kKept}},
      {"ambient capabilities kept across the switch",
       {{}, 022, kKept, true, SECBIT_NO_SETUID_FIXUP}},
      {"capabilities kept by keep-caps", {{}, 022, kKept, true, SECBIT_KEEP_CAPS}},
      {"capabilities kept across the switch, locked so",
       {{}, 022, kKept, true, SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED},
       std::nullopt,
       false},
      {"inheritable capabilities, switch to root", {{}, 022, kKept}, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    Quoventa::Platform::UserSwitch user = c.to_root ? root : nobody;
    if (c.groups) user.groups = *c.groups;
    const std::optional<std::string> text =
        TextOfForkedCaller([&] { return StartFromCallerWith(c.caller, user); });
    ASSERT_TRUE(text.has_value()) << c.name;
    if (!c.runs) {
      EXPECT_EQ(*text, "not started, user switch failed") << c.name;
      continue;
    }
    std::vector<gid_t> groups = user.groups;
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    std::string group_text;
    for (const gid_t group : groups) {
      group_text += (group_text.empty() ? "" : " ") + std::to_string(group);
    }
    const std::string none = "0000000000000000";
    EXPECT_EQ(StatusLines(*text),
              (std::map<std::string, std::string>{{"Umask", "0022"},
                                                  {"Groups", group_text},
                                                  {"CapInh", none},
                                                  {"CapPrm", c.to_root ? own["CapPrm"] : none},
                                                  {"CapEff", c.to_root ? own["CapEff"] : none},
                                                  {"CapAmb", none}}))
        << c.name << ":\n"
        << *text;
  }
}

// The built qv_keyring_probe, or "" when the build has none.
#ifndef QV_TEST_QV_KEYRING_PROBE_PATH
#define QV_TEST_QV_KEYRING_PROBE_PATH ""
#endif
constexpr char kKeyringProbePath[] = QV_TEST_QV_KEYRING_PROBE_PATH;

constexpr char kSecretKey[] = "qv-launch-secret";
constexpr char kPlantedKey[] = "qv-launch-planted";

// Gives this process (root) a session keyring of its own holding the user key
// kSecretKey, with its user keyring linked in, as a login's session keyring
// set up by PAM has; then starts the probe for `user` (detached, or run with
// its output captured) and tells what the probe reached (and, when run, who
// owns its session keyring and what it read) and whether its planted key
// turned up in this process's session keyring.
std::string ProbeTheCallersKeyring(const Quoventa::Platform::UserSwitch& user, bool detached) {
  if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, static_cast<const char*>(nullptr)) < 0) {
    return errno == ENOSYS ? "no keyrings" : "set-up: join";
  }
  const std::string secret = "the secret";
  if (syscall(SYS_keyctl, KEYCTL_LINK, KEY_SPEC_USER_KEYRING, KEY_SPEC_SESSION_KEYRING) != 0 ||
      syscall(SYS_add_key, "user", kSecretKey, secret.data(), secret.size(),
              KEY_SPEC_SESSION_KEYRING) < 0) {
    return "set-up: keys";
  }
  const std::vector<std::string> argv = {kKeyringProbePath, kSecretKey, kPlantedKey};
  LaunchOptions options;
  options.run_as = user;
  int found = -1;
  std::string read;
  if (detached) {
    QvTest::OrphanReaper reaper;
    pid_t pid = -1;
    ExitReport failure;
    if (!Quoventa::Platform::LaunchDetached(argv, options, &pid, &failure)) {
      return "not started: " + failure.error;
    }
    const std::optional<int> status = reaper.WaitFor(pid, 10000);
    if (!status || !WIFEXITED(*status)) return "the probe did not end by itself";
    found = WEXITSTATUS(*status);
  } else {
    options.output = Quoventa::Platform::ChildOutput::kCapture;
    const ExitReport report = Quoventa::Platform::Run(argv, options);
    if (report.ending != Ending::kExited) return "the probe did not run: " + report.error;
    found = report.code;
    read = report.output;
  }
  const bool planted =
      syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", kPlantedKey, 0) >= 0;
  std::replace(read.begin(), read.end(), '\n', ' ');
  if (found != 0 && found != 1) return "the probe failed with " + std::to_string(found);
  return std::string(found == 1 ? "found" : "not found") + ", '" + read + "', " +
         (planted ? "planted" : "not planted");
}

// Through the caller's session keyring another user's program would read the
// caller's keys and leave keys the caller finds later; it gets one of its own,
// which that user owns, run or started detached. A program for the caller's
// own user shares the caller's.
TEST(Launch, ChildForAnotherUserHasASessionKeyringOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_NE(kKeyringProbePath[0], '\0');
  struct Case {
    const char* name;
    uid_t user;
    bool detached;
    const char* reached;
  } cases[] = {
      {"another user, run", 65534, false, "not found, 'owner 65534 ', not planted"},
      {"another user, detached", 65534, true, "not found, '', not planted"},
      {"the caller's own user", 0, false, "found, 'owner 0 the secret', planted"},
  };
  for (const Case& c : cases) {
    Quoventa::Platform::UserSwitch user;
    std::string error;
    ASSERT_TRUE(Quoventa::Platform::UserSwitchFor(c.user, &user, &error)) << error;
    const std::optional<std::string> text =
        TextOfForkedCaller([&] { return ProbeTheCallersKeyring(user, c.detached); });
    ASSERT_TRUE(text.has_value()) << c.name;
    if (*text == "no keyrings") GTEST_SKIP() << "this kernel has no keyrings";
    EXPECT_EQ(*text, c.reached) << c.name;
  }
}

// What a thread's children inherit of its priorities.
struct Priorities {
  int policy = SCHED_OTHER;
  int nice = 0;
  int io_class = IOPRIO_CLASS_NONE;
  int oom_score_adj = 0;
};

std::string Describe(const Priorities& p) {
  return "policy " + std::to_string(p.policy) + ", nice " + std::to_string(p.nice) +
         ", I/O class " + std::to_string(p.io_class) + ", oom_score_adj " +
         std::to_string(p.oom_score_adj);
}

// The priorities of process `pid` (0: this one), or nullopt when one cannot be
// read.
std::optional<Priorities> PrioritiesOf(pid_t pid) {
  Priorities p;
  p.policy = sched_getscheduler(pid);
  errno = 0;
  p.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  const bool nice_read = errno == 0;
  const long io = syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, pid);
  const std::optional<std::string> score = QvTest::ReadFile(
      "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/oom_score_adj");
  if (p.policy < 0 || !nice_read || io < 0 || !score) return std::nullopt;
  p.io_class = static_cast<int>(IOPRIO_PRIO_CLASS(io));
  p.oom_score_adj = std::stoi(*score);
  return p;
}

// Takes on `p` (this process must be root). "" when it did; "cannot ..." when
// this machine refuses to raise one of them; "set-up: ..." on another failure.
std::string TakeOn(const Priorities& p) {
  auto refused = [](const std::string& what) {
    const int error = errno;
    return (error == EPERM || error == EACCES ? "cannot " : "set-up: ") + what + ": " +
           strerror(error);
  };
  const bool real_time = p.policy == SCHED_FIFO || p.policy == SCHED_RR;
  const struct sched_param param = {real_time ? 10 : 0};
  if (p.policy != SCHED_OTHER && sched_setscheduler(0, p.policy, &param) != 0) {
    return refused("take policy " + std::to_string(p.policy));
  }
  if (p.nice != 0 && setpriority(PRIO_PROCESS, 0, p.nice) != 0) {
    return refused("take nice " + std::to_string(p.nice));
  }
  const int level = p.io_class == IOPRIO_CLASS_IDLE ? 0 : 4;
  if (p.io_class != IOPRIO_CLASS_NONE &&
      syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(p.io_class, level)) != 0) {
    return refused("take I/O class " + std::to_string(p.io_class));
  }
  if (p.oom_score_adj != 0) {
    const std::string value = std::to_string(p.oom_score_adj);
    const int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    const int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
    if (!written) return refused("take oom_score_adj " + value);
  }
  return "";
}

struct PrioritiesCase {
  const char* name;
  Priorities caller;
  uid_t user;
  Priorities child;
};

// Runs each case in a forked caller that takes on its priorities and starts a
// program for its user, and compares the program's priorities; the caller
// keeps its own. Gives back why the cases this machine could not set up were
// left out.
std::string CheckChildPriorities(const std::vector<PrioritiesCase>& cases) {
  std::string left_out;
  for (const PrioritiesCase& c : cases) {
    Quoventa::Platform::UserSwitch user;
    std::string error;
    EXPECT_TRUE(Quoventa::Platform::UserSwitchFor(c.user, &user, &error)) << error;
    const std::optional<std::string> text = TextOfForkedCaller([&]() -> std::string {
      const std::string taken = TakeOn(c.caller);
      if (!taken.empty()) return taken;
      LaunchOptions options;
      options.run_as = user;
      Child child;
      ExitReport failure;
      if (!Quoventa::Platform::Launch({"/bin/sleep", "30"}, options, &child, &failure)) {
        return "not started: " + failure.error;
      }
      const std::optional<Priorities> program = PrioritiesOf(child.pid());
      const std::optional<Priorities> caller = PrioritiesOf(0);
      if (!caller || Describe(*caller) != Describe(c.caller)) {
        return "the caller's own became " + (caller ? Describe(*caller) : "unreadable");
      }
      return program ? Describe(*program) : "unreadable";
    });
    EXPECT_TRUE(text.has_value()) << c.name;
    if (!text) continue;
    if (text->rfind("cannot ", 0) == 0) {
      left_out += std::string(left_out.empty() ? "" : "; ") + c.name + ": " + *text;
      continue;
    }
    EXPECT_EQ(*text, Describe(c.child)) << c.name;
  }
  return left_out;
}

// A program for another user runs with none of the scheduling that the caller
// raised above what that user could take (enough to starve a processor or a
// disk), and with everything the caller lowered. A program for the caller's
// own user keeps it all.
TEST(Launch, ChildForAnotherUserLeavesTheCallersRaisedSchedulingBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const Priorities plain;
  const Priorities raised = {SCHED_RR, -10, IOPRIO_CLASS_RT, 0};
  const Priorities lowered = {SCHED_BATCH, 5, IOPRIO_CLASS_IDLE, 300};
  const Priorities idle = {SCHED_IDLE, 10, IOPRIO_CLASS_BE, 0};
  const std::string left_out = CheckChildPriorities({
      {"plain caller", plain, 65534, plain},
      {"round robin, nice -10, real-time I/O", raised, 65534, plain},
      {"first in, first out", {SCHED_FIFO, 0, IOPRIO_CLASS_NONE, 0}, 65534, plain},
      {"nice -10", {SCHED_OTHER, -10, IOPRIO_CLASS_NONE, 0}, 65534, plain},
      {"real-time I/O", {SCHED_OTHER, 0, IOPRIO_CLASS_RT, 0}, 65534, plain},
      {"batch, nice 5, idle I/O, oom_score_adj 300", lowered, 65534, lowered},
      {"idle scheduling, nice 10, best-effort I/O", idle, 65534, idle},
      {"raised, the caller's own user", raised, 0, raised},
  });
  if (!left_out.empty()) GTEST_SKIP() << "left out where this machine refused: " << left_out;
}

// A negative oom_score_adj shields a program from the OOM killer at everyone
// else's cost; another user's program starts at 0. The caller's own user
// keeps it.
TEST(Launch, ChildForAnotherUserLeavesANegativeOomScoreBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const Priorities shielded = {SCHED_OTHER, 0, IOPRIO_CLASS_NONE, -500};
  const std::string left_out = CheckChildPriorities({
      {"oom_score_adj -500", shielded, 65534, Priorities()},
      {"oom_score_adj -500, the caller's own user", shielded, 0, shielded},
  });
  if (!left_out.empty()) {
    GTEST_SKIP() << "left out where this machine refused (a score below 0 takes "
                    "CAP_SYS_RESOURCE): "
                 << left_out;
  }
}

// A caller that leaves SIGCHLD so that the system would reap its children (a
// library's caller may) still learns how its program ended, by an exit or by
// a signal, whether it waits without a limit, with a time-out or for the
// captured output; its disposition stays as it was, and no child of any kind
// is left behind, by a child never waited for or by a detached start either.
TEST(Run, ExitCodeWhateverTheCallersChildSignal) {
  if (!QvTest::KernelKeepsTheEndOfReapedChildren()) {
    GTEST_SKIP() << "this kernel keeps nothing of a child the system reaped (Linux 6.15 on)";
  }
  using Quoventa::Platform::ChildOutput;
  struct Case {
    const char* name;
    ChildOutput output;
    std::chrono::milliseconds timeout;
  } cases[] = {
      {"plain wait", ChildOutput::kInherit, std::chrono::milliseconds(0)},
      {"time-out", ChildOutput::kInherit, std::chrono::seconds(20)},
      {"output captured", ChildOutput::kCapture, std::chrono::milliseconds(0)},
  };
  struct End {
    const char* script;
    Ending ending;
    int code;
  } ends[] = {{"exit 7", Ending::kExited, 7}, {"kill -TERM $$", Ending::kSignaled, SIGTERM}};
  for (const QvTest::ChildSignal setting : QvTest::kReapingChildSignals) {
    const QvTest::ScopedChildSignal disposition(setting);
    for (const Case& c : cases) {
      for (const End& end : ends) {
        LaunchOptions options;
        options.output = c.output;
        options.timeout = c.timeout;
        const ExitReport report = Quoventa::Platform::Run({"/bin/sh", "-c", end.script}, options);
        EXPECT_EQ(report.ending, end.ending)
            << Name(setting) << ", " << c.name << ", " << end.script << ": " << report.error;
        EXPECT_EQ(report.code, end.code) << Name(setting) << ", " << c.name << ", " << end.script;
      }
    }
    {
      Child never_waited;
      ExitReport failure;
      EXPECT_TRUE(Quoventa::Platform::Launch({"/bin/sleep", "30"}, {}, &never_waited, &failure))
          << Name(setting) << ": " << failure.error;
    }
    pid_t detached = -1;
    ExitReport failure;
    EXPECT_TRUE(Quoventa::Platform::LaunchDetached({"/bin/true"}, {}, &detached, &failure))
        << Name(setting) << ": " << failure.error;

    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, setting == QvTest::ChildSignal::kIgnored ? SIG_IGN : SIG_DFL)
        << Name(setting);
    EXPECT_EQ((now.sa_flags & SA_NOCLDWAIT) != 0, setting == QvTest::ChildSignal::kNoChildWait)
        << Name(setting);
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG | __WALL), -1) << Name(setting);
    EXPECT_EQ(errno, ECHILD) << Name(setting);
  }
}

// Setup's first call: a parent may have left SIGCHLD so that the system reaps
// every child the moment it ends; after the reset a wait sees how one ended.
TEST(RestoreChildSignalDefault, LetsThisProcessWaitForItsChildren) {
  for (const QvTest::ChildSignal setting : QvTest::kReapingChildSignals) {
    const std::optional<int> result = QvTest::RunInChildWithin(10000, [&] {
      const QvTest::ScopedChildSignal disposition(setting);
      Quoventa::Platform::RestoreChildSignalDefault();
      struct sigaction now {};
      if (sigaction(SIGCHLD, nullptr, &now) != 0 || now.sa_handler != SIG_DFL ||
          (now.sa_flags & SA_NOCLDWAIT) != 0) {
        return 1;
      }
      const pid_t child = fork();
      if (child == 0) _exit(7);
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child) return 2;
      return WIFEXITED(status) && WEXITSTATUS(status) == 7 ? 0 : 3;
    });
    EXPECT_EQ(result, 0) << Name(setting)
                         << ": 1: not back at its default, 2: the system reaped the child, "
                            "3: another status";
  }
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
