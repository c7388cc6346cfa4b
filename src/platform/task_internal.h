// What task.cpp and task_child.cpp share: the launch prepared before clone,
// the records the child sends back, and the child's entry points. Nothing
// outside those two files includes it (the public header is task.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/scoped_fd.h"
#include "platform/task.h"
#include "qv_build_settings.h"

// The code that runs in the child before exec is never instrumented by the
// address sanitizer (the attribute does nothing in other builds): it runs on a
// stack the sanitizer does not know.
#define QV_CHILD_SIDE __attribute__((no_sanitize_address))

namespace Quoventa::Platform::detail {

#if QV_TEST_HOOKS
// SetCloseRangeMissingForTesting's setting.
extern bool close_range_missing_for_testing;
#endif

// The child's set-up steps, as reported back through the status pipe.
enum Step : int {
  kStepFork,
  kStepOutput,
  kStepSession,
  kStepStreams,
  kStepPriorities,
  kStepCapabilities,
  kStepGroups,
  kStepGid,
  kStepUid,
  kStepKeyring,
  kStepChdir,
  kStepExec,
  kStepPid,  // not a failure: the detached program's process id
};

// One message on the status pipe. Smaller than PIPE_BUF, so each write is
// atomic even when two processes write.
struct StatusRecord {
  int step;
  int value;
};

// Everything the child needs, built before clone so that the child only makes
// async-signal-safe calls.
class PreparedLaunch {
 public:
  // In the caller (task.cpp). False with *failure when the launch cannot be
  // prepared.
  bool Build(const std::vector<std::string>& argv, const LaunchOptions& options, bool allow_capture,
             ExitReport* failure);

  // Runs in the child, with every signal blocked; never returns
  // (task_child.cpp).
  [[noreturn]] QV_CHILD_SIDE void ExecInChild() const;

  // The parent's part after the start: its copies of the child's ends go.
  void CloseChildEnds() {
    status_write_.reset();
    capture_write_.reset();
    devnull_.reset();
  }

  int status_read() const { return status_read_.get(); }
  int status_write() const { return status_write_.get(); }
  ScopedFd TakeCaptureRead() { return std::move(capture_read_); }

 private:
  std::vector<std::string> argv_storage_;
  std::vector<std::string> env_storage_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  int program_fd_ = -1;
  ScopedFd program_copy_;  // the caller's program descriptor, when it was 0, 1 or 2
  const char* working_directory_ = nullptr;
  const UserSwitch* run_as_ = nullptr;
  // run_as_ is a user other than the caller's (its real or its effective
  // one): the child then leaves the caller's keyring and raised priorities.
  bool other_user_ = false;
  const char* home_ = nullptr;
  unsigned int keep_low_ = 0;
  unsigned int keep_high_ = 0;
  // One past the highest descriptor a child for another user may hold.
  unsigned int descriptor_end_ = 0;
  int output_target_ = -1;
  ScopedFd devnull_;
  ScopedFd capture_read_;
  ScopedFd capture_write_;
  ScopedFd status_read_;
  ScopedFd status_write_;
};

// Writes one record to the status pipe. Async-signal-safe: only write(2).
QV_CHILD_SIDE void WriteRecord(int fd, int step, int value);

// Reports the failed step and ends the child before exec.
[[noreturn]] QV_CHILD_SIDE void FailInChild(int status_fd, int step, int error_number);

// Starts entry(argument) as a child on `stack` with vfork semantics; returns
// its process id once it has called exec or exited, or -1 with errno. Every
// signal stays blocked in this thread until then. When `process` is not null
// it receives the child's process descriptor (close-on-exec), taken by the
// same call that made the child, or -1 on a kernel without them (task.cpp).
QV_CHILD_SIDE pid_t StartChild(int (*entry)(void*), void* argument, void* stack, int* process);

// The child's entry for a program: `prepared` is the PreparedLaunch.
QV_CHILD_SIDE int RunProgram(void* prepared);

// A detached start: the intermediate child starts the program (a child of its
// own, on the second stack), reports the program's id and exits, leaving the
// program to the system.
struct DetachedStart {
  const PreparedLaunch* prepared;
  void* program_stack;
};

// The intermediate child's entry: `start_argument` is the DetachedStart.
QV_CHILD_SIDE int RunIntermediate(void* start_argument);

}  // namespace Quoventa::Platform::detail
