// Child processes for the process tests: started from an argument vector, and
// killed and reaped when the object goes away, so no test leaves one behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QvTest {

struct ChildOptions {
  std::string working_folder;  // empty: the test's own
  std::string stdin_path;      // opened read-only as standard input; empty: /dev/null
  std::optional<uid_t> user;   // run as this user (its group, no supplementary groups)
};

class ChildProcess {
 public:
  // Starts argv[0] (a path, no search) with `argv` and returns once the new
  // program runs. Fails the current test when it cannot; pid() is then -1.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the child's end and reaps it; the wait status, or nullopt when
  // it does not end within `timeout_ms` (the child is then left running).
  std::optional<int> WaitFor(int timeout_ms);

  // Kills the child and waits until it is dead, without reaping it: it stays a
  // zombie until WaitFor or the destructor.
  void KillLeavingZombie();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// For its lifetime this process adopts its orphaned descendants (a program
// started detached, whose intermediate parent exits, becomes its child), so a
// test can wait for them; on destruction every child still there is killed
// and reaped, so detached starts leave nothing behind. One per test.
class OrphanReaper {
 public:
  OrphanReaper();
  ~OrphanReaper();
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;

  // Waits up to `timeout_ms` for the child or adopted orphan `pid` to end and
  // reaps it: its wait status, or nullopt when it still runs.
  std::optional<int> WaitFor(pid_t pid, int timeout_ms);
};

// The ids of this process's children (adopted orphans included), zombies too.
// A process that ends while the table is read is not counted.
std::vector<pid_t> ChildrenOfThisProcess();

// The parent of the process whose /proc/<pid>/stat file is open as `stat_fd`;
// nullopt when the process has gone since the open (the read then fails with
// ESRCH) or the text cannot be understood.
std::optional<pid_t> ParentOfProcess(int stat_fd);

// Copies /bin/sleep to `path` (creating its folders) as an executable, so a
// test can start a process whose executable lies where it wants.
void CopySleepTo(const std::string& path);

// `sleep_copy` started with a long enough duration to outlive the test.
std::vector<std::string> SleepArgs(const std::string& sleep_copy);

// CopySleepTo(path), then that copy started with SleepArgs.
std::unique_ptr<ChildProcess> StartSleeperAt(const std::string& path,
                                             const ChildOptions& options = {});

// Runs `body` in a forked copy of this process that first drops to `user`
// (its group, no supplementary groups) and ends with what `body` returns.
// The exit status, or 128 + the signal number when a signal ended it; -1 when
// the copy could not be made. `body` must not return through the test
// framework: report with the result only.
int RunInChildAs(uid_t user, const std::function<int()>& body);

// Runs `body` in a forked copy of this process that ends with what `body`
// returns, as a watchdog: when the copy has not ended within `timeout_ms` it
// is killed and the result is nullopt, so a call that blocks fails the test
// instead of hanging it. Otherwise the exit status, or 128 + the signal number
// when a signal ended it; -1 when the copy could not be made. `body` must not
// return through the test framework: report with the result only.
std::optional<int> RunInChildWithin(int timeout_ms, const std::function<int()>& body);

// The real and effective user and group ids and the supplementary groups of
// a process, from /proc/<pid>/status; nullopt when the process is gone.
struct ProcessIds {
  unsigned int real_uid, effective_uid, real_gid, effective_gid;
  std::string groups;  // the "Groups:" line's value, trimmed
};
std::optional<ProcessIds> ReadProcessIds(pid_t pid);

// What a process started with, from /proc/<pid>, read once its new program
// waits (a sleep): a child is reported started as soon as exec has replaced
// its memory, but the new program's environment appears only some moments
// later, and the loader opens and closes libraries before the program runs.
struct ProcessStart {
  pid_t session = -1;
  int terminal = -1;                       // tty_nr of /proc/<pid>/stat; 0: none
  std::map<int, std::string> descriptors;  // number → what /proc/<pid>/fd/<n> links to
  std::vector<std::string> environment;    // NAME=value, sorted
  std::string working_folder;
};
// nullopt when the process is gone, or shows no environment or does not wait
// within `timeout_ms`.
std::optional<ProcessStart> ReadProcessStart(pid_t pid, int timeout_ms = 5000);

// Whether the kernel keeps how a child ended once the system has reaped it
// (with the child's process descriptor, Linux 6.15 on): only then can a
// caller that ignores SIGCHLD or sets SA_NOCLDWAIT learn how its children
// ended.
bool KernelKeepsTheEndOfReapedChildren();

}  // namespace QvTest
