// Child processes for the process tests: started from an argument vector, and
// killed and reaped when the object goes away, so no test leaves one behind.
#pragma once

#include <sys/types.h>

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

// Copies /bin/sleep to `path` (creating its folders) as an executable, so a
// test can start a process whose executable lies where it wants.
void CopySleepTo(const std::string& path);

// `sleep_copy` started with a long enough duration to outlive the test.
std::vector<std::string> SleepArgs(const std::string& sleep_copy);

// The real and effective user and group ids and the supplementary groups of
// a process, from /proc/<pid>/status; nullopt when the process is gone.
struct ProcessIds {
  unsigned int real_uid, effective_uid, real_gid, effective_gid;
  std::string groups;  // the "Groups:" line's value, trimmed
};
std::optional<ProcessIds> ReadProcessIds(pid_t pid);

}  // namespace QvTest
