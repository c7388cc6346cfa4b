// The child's side of a start on Linux: everything that runs between clone
// and exec, in the child.
//
// A child is started with vfork semantics (task.cpp): it shares this
// process's memory until exec, so everything here
//   - writes nothing but its own stack and its own descriptors;
//   - runs with every signal blocked until it has set every signal back to its
//     default, so no handler of this process can run in it;
//   - changes ids with the raw system calls: the C library's setuid and
//     friends take this process's locks and signal all its threads so that
//     each takes on the change, which a child sharing its memory must not do;
//   - allocates nothing and takes no lock: what it needs was prepared before
//     clone (PreparedLaunch::Build).
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/task_internal.h"

namespace Quoventa::Platform::detail {

#if QV_TEST_HOOKS
bool close_range_missing_for_testing = false;
#endif

namespace {

// Closes the descriptors `first` to `last`, ignoring those that are not open.
QV_CHILD_SIDE void CloseDescriptors(unsigned int first, unsigned int last,
                                    unsigned int descriptor_limit) {
  if (first > last) return;
  bool have_close_range = true;
#if QV_TEST_HOOKS
  have_close_range = !close_range_missing_for_testing;
#endif
  if (have_close_range && ::syscall(SYS_close_range, first, last, 0) == 0) return;
  // A kernel before 5.9: one by one, up to the highest descriptor this process
  // may open.
  const unsigned int top = last < descriptor_limit - 1 ? last : descriptor_limit - 1;
  for (unsigned int fd = first; fd <= top; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

QV_CHILD_SIDE void WriteRecord(int fd, int step, int value) {
  const StatusRecord record{step, value};
  const char* data = reinterpret_cast<const char*>(&record);
  size_t left = sizeof(record);
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

[[noreturn]] QV_CHILD_SIDE void FailInChild(int status_fd, int step, int error_number) {
  WriteRecord(status_fd, step, error_number);
  _exit(127);
}

[[noreturn]] QV_CHILD_SIDE void PreparedLaunch::ExecInChild() const {
  const int status_fd = status_write_.get();
  ::close(status_read_.get());

  // Start the program with a clean signal state: no handler of the caller
  // (exec would reset them, but one must not run before exec either), and
  // nothing the caller ignores or blocks: a program that inherits an ignored
  // SIGCHLD cannot wait for its own children, one that inherits an ignored
  // SIGHUP or SIGXFSZ outlives its terminal or writes on past its limit.
  // SIGKILL, SIGSTOP and the C library's own signals refuse; they are at
  // their default anyway.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (run_as_ != nullptr) {
    // Out of the caller's session, so its terminal is no longer this
    // program's controlling terminal (no input pushed into it, no signals
    // from it), and nothing of the caller's open but the program itself.
    if (setsid() < 0) FailInChild(status_fd, kStepSession, errno);
    if (dup2(devnull_.get(), STDIN_FILENO) < 0 || dup2(output_target_, STDOUT_FILENO) < 0 ||
        dup2(devnull_.get(), STDERR_FILENO) < 0) {
      FailInChild(status_fd, kStepStreams, errno);
    }
    CloseDescriptors(STDERR_FILENO + 1, keep_low_ - 1, descriptor_limit_);
    CloseDescriptors(keep_low_ + 1, keep_high_ - 1, descriptor_limit_);
    CloseDescriptors(keep_high_ + 1, ~0U, descriptor_limit_);
  } else if (output_target_ >= 0 && dup2(output_target_, STDOUT_FILENO) < 0) {
    FailInChild(status_fd, kStepOutput, errno);
  }

  if (run_as_ != nullptr) {
    if (::syscall(SYS_setgroups, run_as_->groups.size(), run_as_->groups.data()) != 0) {
      FailInChild(status_fd, kStepGroups, errno);
    }
    if (::syscall(SYS_setgid, run_as_->gid) != 0) FailInChild(status_fd, kStepGid, errno);
    if (::syscall(SYS_setuid, run_as_->uid) != 0) FailInChild(status_fd, kStepUid, errno);
    // Only a switch of every id is a real drop; a child that kept another
    // real or saved id could switch back.
    if (getuid() != run_as_->uid || geteuid() != run_as_->uid || getgid() != run_as_->gid ||
        getegid() != run_as_->gid) {
      FailInChild(status_fd, kStepUid, EPERM);
    }
  }

  if (working_directory_ != nullptr) {
    if (chdir(working_directory_) != 0) FailInChild(status_fd, kStepChdir, errno);
  } else if (run_as_ != nullptr && chdir(home_) != 0 && chdir("/") != 0) {
    FailInChild(status_fd, kStepChdir, errno);
  }

  if (program_fd_ >= 0) {
    fexecve(program_fd_, argv_.data(), envp_.data());
    if (errno == ENOENT) {
      // A script: its interpreter reopens it through /proc/self/fd, which
      // close-on-exec would have closed. Let the descriptor through.
      const int flags = fcntl(program_fd_, F_GETFD);
      if (flags >= 0 && fcntl(program_fd_, F_SETFD, flags & ~FD_CLOEXEC) == 0) {
        fexecve(program_fd_, argv_.data(), envp_.data());
      }
    }
  } else {
    execve(argv_[0], argv_.data(), envp_.data());
  }
  FailInChild(status_fd, kStepExec, errno);
}

QV_CHILD_SIDE int RunProgram(void* prepared) {
  static_cast<const PreparedLaunch*>(prepared)->ExecInChild();
}

QV_CHILD_SIDE int RunIntermediate(void* start_argument) {
  const auto* start = static_cast<const DetachedStart*>(start_argument);
  const int status_fd = start->prepared->status_write();
  const pid_t program = StartChild(&RunProgram, const_cast<PreparedLaunch*>(start->prepared),
                                   start->program_stack, nullptr);
  if (program < 0) FailInChild(status_fd, kStepFork, errno);
  WriteRecord(status_fd, kStepPid, program);
  _exit(0);
}

}  // namespace Quoventa::Platform::detail
