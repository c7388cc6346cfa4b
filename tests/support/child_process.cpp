// Child processes for the process tests.
#include "support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace QvTest {

namespace {

// In the child, after fork: async-signal-safe calls only. Reports errno
// through `report` and ends.
[[noreturn]] void FailInChild(int report) {
  // errno is saved first because the write below may change it; the parent reads exactly this int
  // from the pipe.
  const int err = errno;
  ssize_t ignored = write(report, &err, sizeof(err));
  (void)ignored;
  // _exit skips exit handlers and stdio buffers copied from the parent, which would otherwise run
  // twice in the child.
  _exit(127);
}

// Waits up to `timeout_ms` for `pid` and reaps it.
std::optional<int> ReapWithin(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    // WNOHANG polls so the deadline can be checked between tries; done is 0 while the child still
    // runs.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // Errors other than an interrupted call, such as ECHILD when pid is no child of this process,
    // give up at once.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Even a timeout of 0 makes one waitpid attempt before the deadline check ends the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = readdir(proc)) {
    // Entries that are not numbers, such as "self", parse as 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // already gone
    const std::optional<pid_t> parent = ParentOfProcess(fd);
    close(fd);
    // Only direct children match, which includes orphans adopted while an OrphanReaper is active.
    if (parent == getpid()) children.push_back(pid);
  }
  closedir(proc);
  return children;
}

std::optional<pid_t> ParentOfProcess(int stat_fd) {
  // Plain reads: a stream would throw when the process is gone by now.
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(stat_fd, buffer, sizeof buffer);
    // EINTR retries; any other read error, such as ESRCH when the process has gone since the open,
    // gives nullopt.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  // Both fields must parse; the state is read only to step past it.
  if (!(fields >> state >> parent)) return std::nullopt;
  return parent;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) {
    ADD_FAILURE() << "no program";
    return;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The group is looked up before fork because getpwuid is not async-signal-safe and must not run
  // in the child.
  gid_t group = 0;
  if (options.user) {
    const passwd* entry = getpwuid(*options.user);
    // A user unknown to the password database falls back to a group id equal to its user id.
    group = entry != nullptr ? entry->pw_gid : static_cast<gid_t>(*options.user);
  }
  const std::string input = options.stdin_path.empty() ? "/dev/null" : options.stdin_path;

  // Closed on a successful exec; carries errno when the child fails before.
  int report[2];
  // With O_CLOEXEC a successful exec closes the child's write end, so the parent's read returns 0
  // bytes and knows the program runs.
  if (pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return;
  }
  if (pid == 0) {
    close(report[0]);
    const int in = open(input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0) FailInChild(report[1]);
    // When open returned 0 because standard input was closed, `in` already is standard input and
    // must stay open.
    if (in != STDIN_FILENO) close(in);
    if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0) {
      FailInChild(report[1]);
    }
    if (options.user &&
        (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.user) != 0)) {
      FailInChild(report[1]);
    }
    execv(args[0], args.data());
    FailInChild(report[1]);
  }
  // The parent must close its own write end, or the read below would never see end of file.
  close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // pid_ is set before WaitFor, which reaps by pid_.
  pid_ = pid;
  // A positive count means the child wrote its errno and exited with 127; it is reaped and pid_
  // becomes -1, so later calls do nothing.
  if (n > 0) {
    ADD_FAILURE() << "could not start " << argv[0] << ": " << std::strerror(err);
    WaitFor(10000);
    pid_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || reaped_) return;
  // SIGKILL and then a blocking waitpid, so no child outlives the object and no zombie remains,
  // even one left by KillLeavingZombie.
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<int> ChildProcess::WaitFor(int timeout_ms) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  const std::optional<int> status = ReapWithin(pid_, timeout_ms);
  if (status) reaped_ = true;
  return status;
}

void ChildProcess::KillLeavingZombie() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  siginfo_t info{};
  // WNOWAIT waits until the child is dead but leaves it waitable; reaped_ stays false so WaitFor
  // or the destructor reaps it.
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

OrphanReaper::OrphanReaper() {
  // Orphaned descendants then reparent to this process instead of an outer reaper, so
  // ChildrenOfThisProcess lists them and waitpid can reap them.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ADD_FAILURE() << "PR_SET_CHILD_SUBREAPER failed";
}

OrphanReaper::~OrphanReaper() {
  // Each remaining child gets up to 5 seconds to be reaped after SIGKILL, and only then is
  // subreaping turned off.
  for (const pid_t child : ChildrenOfThisProcess()) {
    kill(child, SIGKILL);
    ReapWithin(child, 5000);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::optional<int> OrphanReaper::WaitFor(pid_t pid, int timeout_ms) {
  return ReapWithin(pid, timeout_ms);
}

void CopySleepTo(const std::string& path) {
  boost::system::error_code ec;
  // This error code is overwritten by copy_file, so a folder that could not be made shows up as
  // the copy's error.
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path(), ec);
  boost::filesystem::copy_file("/bin/sleep", path,
                               boost::filesystem::copy_option::overwrite_if_exists, ec);
  if (ec) {
    ADD_FAILURE() << "copy /bin/sleep to " << path << ": " << ec.message();
    return;
  }
  // The mode is set explicitly so the copy is executable whatever mode it was given.
  if (chmod(path.c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << path;
}

// 300 seconds, which outlives any test.
std::vector<std::string> SleepArgs(const std::string& sleep_copy) { return {sleep_copy, "300"}; }

std::unique_ptr<ChildProcess> StartSleeperAt(const std::string& path, const ChildOptions& options) {
  CopySleepTo(path);
  return std::make_unique<ChildProcess>(SleepArgs(path), options);
}

int RunInChildAs(uid_t user, const std::function<int()>& body) {
  const passwd* entry = getpwuid(user);
  const gid_t group = entry != nullptr ? entry->pw_gid : static_cast<gid_t>(user);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // 126 marks a failed privilege drop, as distinct from results that body returns.
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(126);
    // Only the low 8 bits of body's result reach the parent as the exit status.
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Example: a child killed by SIGKILL (9) gives 137, and one whose body returned 3 gives 3.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::optional<int> RunInChildWithin(int timeout_ms, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  const std::optional<int> status = ReapWithin(pid, timeout_ms);
  if (!status) {
    // A child that overran is killed and reaped, so no stray copy of the test process keeps
    // running.
    kill(pid, SIGKILL);
    ReapWithin(pid, 10000);
    return std::nullopt;
  }
  return WIFSIGNALED(*status) ? 128 + WTERMSIG(*status) : WEXITSTATUS(*status);
}

std::optional<ProcessIds> ReadProcessIds(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  ProcessIds ids{};
  bool uid = false;
  bool gid = false;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    // The line holds real, effective, saved and filesystem ids; only the first two are read, and
    // `uid` is true only when both parse.
    if (key == "Uid:") uid = static_cast<bool>(fields >> ids.real_uid >> ids.effective_uid);
    if (key == "Gid:") gid = static_cast<bool>(fields >> ids.real_gid >> ids.effective_gid);
    if (key == "Groups:") {
      std::string rest;
      std::getline(fields, rest);
      const size_t first = rest.find_first_not_of(" \t");
      const size_t last = rest.find_last_not_of(" \t");
      // Trims the blanks around the list: "\t4 24 " gives "4 24", and a blank list gives an empty
      // string.
      ids.groups = first == std::string::npos ? "" : rest.substr(first, last - first + 1);
    }
  }
  // Without both Uid and Gid lines the process counts as unreadable.
  if (!uid || !gid) return std::nullopt;
  return ids;
}

std::optional<ProcessStart> ReadProcessStart(pid_t pid, int timeout_ms) {
  const std::string proc = "/proc/" + std::to_string(pid);
  ProcessStart start;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::ifstream file(proc + "/environ", std::ios::binary);
    std::ifstream stat_file(proc + "/stat");
    // Either file failing to open means the process is gone, which ends the poll with nullopt
    // instead of waiting out the deadline.
    if (!file || !stat_file) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const std::string stat((std::istreambuf_iterator<char>(stat_file)),
                           std::istreambuf_iterator<char>());
    // "pid (name) state ppid pgrp session tty_nr ...": the name may hold blanks.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    pid_t parent = 0;
    pid_t group = 0;
    // Session and tty_nr are the sixth and seventh fields; state, ppid and pgrp are read only to
    // reach them.
    if (!(fields >> state >> parent >> group >> start.session >> start.terminal))
      return std::nullopt;
    // The poll continues until the environment is present and the state is S (sleeping).
    if (bytes.empty() || state != "S") continue;
    // Splits the NUL-separated block: "A=1\0B=2\0" gives A=1 and B=2.
    for (size_t at = 0, end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1) {
      start.environment.push_back(bytes.substr(at, end - at));
    }
    break;
  }
  std::sort(start.environment.begin(), start.environment.end());

  DIR* fds = opendir((proc + "/fd").c_str());
  if (fds == nullptr) return std::nullopt;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    const std::string link = proc + "/fd/" + entry->d_name;
    const ssize_t size = readlink(link.c_str(), target, sizeof target);
    // A link that cannot be read, for example because the descriptor closed meanwhile, is still
    // recorded with an empty target.
    start.descriptors[std::atoi(entry->d_name)] =
        size < 0 ? "" : std::string(target, static_cast<size_t>(size));
  }
  closedir(fds);

  char folder[4096];
  // readlink does not NUL-terminate, so the returned size bounds the string.
  const ssize_t size = readlink((proc + "/cwd").c_str(), folder, sizeof folder);
  if (size < 0) return std::nullopt;
  start.working_folder.assign(folder, static_cast<size_t>(size));
  return start;
}

bool KernelKeepsTheEndOfReapedChildren() {
  struct utsname names {};
  if (uname(&names) != 0) return false;
  int major = 0;
  int minor = 0;
  if (std::sscanf(names.release, "%d.%d", &major, &minor) != 2) return false;
  // Example: release "6.15.2" parses as 6 and 15 and gives true, and "6.14.3" gives false. A
  // release that does not start with two numbers also gives false.
  return major > 6 || (major == 6 && minor >= 15);
}

}  // namespace QvTest
