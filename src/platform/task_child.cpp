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
#include <linux/capability.h>
#include <linux/ioprio.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Closes the descriptors `first` to `last`, ignoring those that are not open;
// none lies at `descriptor_end` or above.
QV_CHILD_SIDE void CloseDescriptors(unsigned int first, unsigned int last,
                                    unsigned int descriptor_end) {
  if (first > last) return;
  bool have_close_range = true;
#if QV_TEST_HOOKS
  have_close_range = !close_range_missing_for_testing;
#endif
  if (have_close_range && ::syscall(SYS_close_range, first, last, 0) == 0) return;
  // A kernel before 5.9: one by one, up to the highest descriptor known open.
  const unsigned int top = last < descriptor_end - 1 ? last : descriptor_end - 1;
  for (unsigned int fd = first; fd <= top; ++fd) ::close(static_cast<int>(fd));
}

// Leaves behind the scheduling the caller raised above what the other user
// could take for itself: a real-time or deadline policy becomes SCHED_OTHER, a
// negative nice value 0, the real-time I/O class the default. What the caller
// lowered (a positive nice value, batch or idle scheduling, the idle I/O
// class) stays. None of it reaches the caller: scheduling belongs to the
// thread, and the I/O priority to an I/O context of the child's own, which
// clone copied. False with errno set.
QV_CHILD_SIDE bool LeaveRaisedSchedulingBehind() {
  const long policy = ::syscall(SYS_sched_getscheduler, 0);
  if (policy < 0) return false;
  const long base_policy = policy & ~static_cast<long>(SCHED_RESET_ON_FORK);
  if (base_policy == SCHED_FIFO || base_policy == SCHED_RR || base_policy == SCHED_DEADLINE) {
    const struct sched_param normal = {};
    if (::syscall(SYS_sched_setscheduler, 0, SCHED_OTHER, &normal) != 0) return false;
  }
  // The system call answers 20 minus the nice value, so that no answer is
  // negative.
  const long niceness = ::syscall(SYS_getpriority, PRIO_PROCESS, 0);
  if (niceness < 0) return false;
  if (niceness > 20 && ::syscall(SYS_setpriority, PRIO_PROCESS, 0, 0) != 0) return false;
  const long io_priority = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0);
  if (io_priority < 0) return false;
  return IOPRIO_PRIO_CLASS(io_priority) != IOPRIO_CLASS_RT ||
         ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0,
                   IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0)) == 0;
}

// Sets a negative oom_score_adj, which shields the program from the OOM killer
// at others' cost, back to 0; a positive one stays. Called while privileged:
// with CAP_SYS_RESOURCE the write also raises the floor below which the
// program cannot set its score again (a caller without it cannot, so its
// program could take the caller's score back). A vfork child's write changes
// its own score only, never the caller's. False with errno set.
QV_CHILD_SIDE bool LeaveNegativeOomScoreBehind() {
  const int score = ::open("/proc/self/oom_score_adj", O_RDONLY | O_CLOEXEC);
  if (score < 0) return false;
  char sign = '\0';
  const ssize_t read_count = ::read(score, &sign, 1);
  const int read_error = errno;
  ::close(score);
  if (read_count != 1) {
    errno = read_count < 0 ? read_error : EIO;
    return false;
  }
  if (sign != '-') return true;
  const int reset = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  if (reset < 0) return false;
  const bool written = ::write(reset, "0", 1) == 1;
  const int write_error = errno;
  ::close(reset);
  errno = write_error;
  return written;
}

// Leaves the caller's capabilities behind before the switch of ids: none
// ambient or inheritable (exec would hand those on to the program), and the
// secure bits at their defaults, so that leaving root clears the permitted and
// effective sets as at a login (a caller's SECBIT_NO_SETUID_FIXUP or
// SECBIT_KEEP_CAPS would keep them). False with errno set; locked secure bits
// cannot be reset.
QV_CHILD_SIDE bool LeaveCapabilitiesBehind() {
  // EINVAL: a kernel before 4.3, which has no ambient set.
  if (::syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 &&
      errno != EINVAL) {
    return false;
  }
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, sets) != 0) return false;
  for (__user_cap_data_struct& set : sets) set.inheritable = 0;
  if (::syscall(SYS_capset, &header, sets) != 0) return false;
  // Setting them takes CAP_SETPCAP, which a caller may lack whose bits are
  // all clear already.
  const long securebits = ::syscall(SYS_prctl, PR_GET_SECUREBITS, 0, 0, 0, 0);
  if (securebits < 0) return false;
  return securebits == 0 || ::syscall(SYS_prctl, PR_SET_SECUREBITS, 0, 0, 0, 0) == 0;
}

// Leaves the caller's session keyring for a new one of its own, as a login
// gives each session: through the caller's, the program would read every key
// reachable from it (the caller's user keyring too, where that is linked in)
// and add keys that the caller finds there later. Called after the switch of
// ids, so that the user owns the new keyring. A kernel without keyrings has
// none to leave. False with errno set.
QV_CHILD_SIDE bool JoinSessionKeyringOfItsOwn() {
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, static_cast<const char*>(nullptr)) >= 0) {
    return true;
  }
  return errno == ENOSYS || errno == EOPNOTSUPP;
}

// True when the child, now another user, holds no capability: none
// permitted, effective or ambient.
QV_CHILD_SIDE bool HoldsNoCapability() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, sets) != 0) return false;
  for (const __user_cap_data_struct& set : sets) {
    if (set.permitted != 0 || set.effective != 0) return false;
  }
  // Asked one by one up to the first the kernel does not know (EINVAL).
  for (unsigned long capability = 0;; ++capability) {
    const long set = ::syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0);
    if (set < 0) return true;
    if (set != 0) return false;
  }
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
    CloseDescriptors(STDERR_FILENO + 1, keep_low_ - 1, descriptor_end_);
    CloseDescriptors(keep_low_ + 1, keep_high_ - 1, descriptor_end_);
    CloseDescriptors(keep_high_ + 1, ~0U, descriptor_end_);
  } else if (output_target_ >= 0 && dup2(output_target_, STDOUT_FILENO) < 0) {
    FailInChild(status_fd, kStepOutput, errno);
  }

  if (run_as_ != nullptr) {
    umask(022);  // as at a login
    // Before the switch of ids: moving the oom_score_adj floor takes
    // CAP_SYS_RESOURCE.
    if (other_user_ && (!LeaveRaisedSchedulingBehind() || !LeaveNegativeOomScoreBehind())) {
      FailInChild(status_fd, kStepPriorities, errno);
    }
    if (!LeaveCapabilitiesBehind()) FailInChild(status_fd, kStepCapabilities, errno);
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
    if (other_user_ && !JoinSessionKeyringOfItsOwn()) FailInChild(status_fd, kStepKeyring, errno);
    // Root, the one user that holds capabilities by its id, keeps them.
    if (run_as_->uid != 0 && !HoldsNoCapability()) {
      FailInChild(status_fd, kStepCapabilities, EPERM);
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
