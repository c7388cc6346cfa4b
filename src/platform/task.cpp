// Start, exec and wait on Linux: the caller's side.
//
// A child is started with vfork semantics: clone(CLONE_VM | CLONE_VFORK) on a
// stack of its own, so nothing of this process's address space is copied (a
// full fork copies every page table, a cost that grows with the libraries
// loaded) and this thread waits until the child has called exec or exited.
// Every signal is blocked around clone, so no handler of this process can run
// in the child. What the child does between clone and exec, and the rules it
// keeps while it shares this process's memory, are in task_child.cpp; here
// are the environment of a user's child, the preparation of a start, clone
// itself, and the waits.
#include "platform/task.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "platform/platform_root.h"
#include "platform/task_internal.h"
#include "qv_build_settings.h"

extern char** environ;

namespace Quoventa::Platform {

using namespace detail;

namespace {

using Clock = std::chrono::steady_clock;

// waitid's selector for a process descriptor (Linux 5.4; P_PIDFD), which the
// C library headers do not name yet.
constexpr idtype_t kWaitForPidFd = static_cast<idtype_t>(3);

// The PATH of a child started for another user.
constexpr char kUserPath[] = "/usr/local/bin:/usr/bin:/bin";

const char* StepName(int step) {
  switch (step) {
    case kStepFork:
      return "fork";
    case kStepOutput:
      return "redirect output";
    case kStepSession:
      return "setsid";
    case kStepStreams:
      return "redirect standard streams";
    case kStepPriorities:
      return "lower priorities";
    case kStepCapabilities:
      return "clear capabilities";
    case kStepGroups:
      return "setgroups";
    case kStepGid:
      return "setgid";
    case kStepUid:
      return "setuid";
    case kStepKeyring:
      return "join a session keyring";
    case kStepChdir:
      return "chdir";
    case kStepExec:
      return "exec";
    default:
      return "start";
  }
}

ExitReport NotStarted(const std::string& what, int error_number) {
  ExitReport report;
  report.ending = ExitReport::Ending::kNotStarted;
  report.code = error_number;
  report.error = ErrnoMessage(what, error_number);
  return report;
}

// The report of a child that failed at `step` before its program ran.
ExitReport ChildFailure(int step, int error_number) {
  ExitReport report = NotStarted(StepName(step), error_number);
  report.user_switch_failed =
      step == kStepCapabilities || step == kStepGroups || step == kStepGid || step == kStepUid;
  return report;
}

// Reads every record until all writers have closed the pipe: the program was
// exec'd (close-on-exec closed the child's end) or the child died.
std::vector<StatusRecord> ReadRecords(int fd) {
  std::string bytes;
  char buffer[256];
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, sizeof(buffer)); });
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  std::vector<StatusRecord> records;
  for (size_t at = 0; at + sizeof(StatusRecord) <= bytes.size(); at += sizeof(StatusRecord)) {
    StatusRecord record;
    std::memcpy(&record, bytes.data() + at, sizeof(record));
    records.push_back(record);
  }
  return records;
}

void ReapBlocking(pid_t pid) {
  int status = 0;
  RetryOnEintr([&] { return ::waitpid(pid, &status, 0); });
}

// Moves `fd` above the standard streams (keeping it close-on-exec), so that
// setting up the child's streams never overwrites it. False with errno set.
bool AboveStandardStreams(ScopedFd* fd) {
  if (!fd->valid() || fd->get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd->reset(moved);
  return true;
}

bool IsLocaleVariable(const std::string& entry) {
  return entry.compare(0, 5, "LANG=") == 0 || entry.compare(0, 3, "LC_") == 0;
}

bool IsDisplayVariable(const std::string& entry) {
  return entry.compare(0, 8, "DISPLAY=") == 0 || entry.compare(0, 16, "WAYLAND_DISPLAY=") == 0;
}

// The environment of a child started for `user`: its own identity and a
// default PATH, the caller's locale and display, and the user's runtime folder
// and session bus when the user has a runtime folder. Nothing else of the
// caller's (its PATH, working folder, library search, sudo or bus settings)
// reaches the other user's program.
std::vector<std::string> UserEnvironment(const UserSwitch& user) {
  std::vector<std::string> environment = {
      "HOME=" + user.home,
      "USER=" + user.user,
      "LOGNAME=" + user.user,
      "SHELL=" + (user.shell.empty() ? std::string("/bin/sh") : user.shell),
      std::string("PATH=") + kUserPath,
  };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.find('=') == std::string::npos) continue;
    if (!IsLocaleVariable(text) && !IsDisplayVariable(text)) continue;
    const std::string name = text.substr(0, text.find('=') + 1);
    // The first of two entries with one name is the one getenv sees.
    const bool seen = std::any_of(
        environment.begin(), environment.end(),
        [&](const std::string& kept) { return kept.compare(0, name.size(), name) == 0; });
    if (!seen) environment.push_back(text);
  }
  // Only a folder the user owns is its runtime folder; the system makes it at
  // the user's first login and removes it at the last logout.
  const std::string runtime = SystemPath("/run/user/" + std::to_string(user.uid));
  struct stat st {};
  if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid) {
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  return environment;
}

// One past the highest descriptor a child may hold, for closing them one by
// one where close_range is missing: past the highest one open now (it may lie
// above a limit lowered since it was opened) and the current limit (below
// which lies any that another thread opens before the clone). Without
// /proc/self/fd, past the hard limit and the kernel's default ceiling.
unsigned int DescriptorEnd() {
  constexpr rlim_t kDefaultCeiling = 1U << 20;  // the kernel's nr_open by default
  constexpr rlim_t kHighest = std::numeric_limits<int>::max();
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = limit.rlim_max = kDefaultCeiling;
  rlim_t end = std::min(limit.rlim_cur, kDefaultCeiling);
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/self/fd"), &::closedir);
  if (folder == nullptr) end = std::max(std::min(limit.rlim_max, kHighest), kDefaultCeiling);
  while (folder != nullptr) {
    const struct dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) break;
    char* after = nullptr;
    const unsigned long fd = std::strtoul(entry->d_name, &after, 10);
    if (after != entry->d_name && *after == '\0' && fd < kHighest)
      end = std::max<rlim_t>(end, fd + 1);
  }
  return static_cast<unsigned int>(end);
}

}  // namespace

namespace detail {

bool PreparedLaunch::Build(const std::vector<std::string>& argv, const LaunchOptions& options,
                           bool allow_capture, ExitReport* failure) {
  if (argv.empty()) {
    *failure = NotStarted("start", EINVAL);
    failure->error = "start: no program given";
    return false;
  }
  argv_storage_ = argv;
  for (std::string& arg : argv_storage_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);

  if (options.run_as) {
    run_as_ = &*options.run_as;
    other_user_ = run_as_->uid != ::getuid() || run_as_->uid != ::geteuid();
    env_storage_ = UserEnvironment(*run_as_);
    descriptor_end_ = DescriptorEnd();
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      env_storage_.emplace_back(*entry);
    }
  }
  for (std::string& entry : env_storage_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);

  // The child's standard streams are set up with dup2 onto 0, 1 and 2; no
  // descriptor it still needs may be one of them.
  program_fd_ = options.program_fd;
  if (program_fd_ >= 0 && program_fd_ <= STDERR_FILENO) {
    program_copy_.reset(::fcntl(program_fd_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!program_copy_.valid()) {
      *failure = NotStarted("fcntl", errno);
      return false;
    }
    program_fd_ = program_copy_.get();
  }
  if (!options.working_directory.empty()) working_directory_ = options.working_directory.c_str();

  ChildOutput output = options.output;
  if (output == ChildOutput::kCapture && !allow_capture) output = ChildOutput::kDiscard;
  if (run_as_ != nullptr && output == ChildOutput::kInherit) output = ChildOutput::kDiscard;
  if (output == ChildOutput::kDiscard || run_as_ != nullptr) {
    devnull_.reset(RetryOnEintr([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }));
    if (!devnull_.valid() || !AboveStandardStreams(&devnull_)) {
      *failure = NotStarted("open /dev/null", errno);
      return false;
    }
    if (output == ChildOutput::kDiscard) output_target_ = devnull_.get();
  }
  if (output == ChildOutput::kCapture) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      *failure = NotStarted("pipe", errno);
      return false;
    }
    capture_read_.reset(fds[0]);
    capture_write_.reset(fds[1]);
    if (!AboveStandardStreams(&capture_write_)) {
      *failure = NotStarted("pipe", errno);
      return false;
    }
    output_target_ = capture_write_.get();
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *failure = NotStarted("pipe", errno);
    return false;
  }
  status_read_.reset(fds[0]);
  status_write_.reset(fds[1]);
  if (!AboveStandardStreams(&status_read_) || !AboveStandardStreams(&status_write_)) {
    *failure = NotStarted("pipe", errno);
    return false;
  }
  // The two descriptors a child for another user keeps: the status pipe
  // (closed by exec) and the program's own.
  const int status_fd = status_write_.get();
  keep_low_ =
      static_cast<unsigned int>(program_fd_ >= 0 ? std::min(status_fd, program_fd_) : status_fd);
  keep_high_ = static_cast<unsigned int>(std::max(status_fd, program_fd_));
  if (run_as_ != nullptr) home_ = run_as_->home.c_str();
  return true;
}

QV_CHILD_SIDE pid_t StartChild(int (*entry)(void*), void* argument, void* stack, int* process) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  const int flags = CLONE_VM | CLONE_VFORK | SIGCHLD;
  pid_t pid = -1;
  if (process != nullptr) {
    *process = -1;
    pid = ::clone(entry, stack, flags | CLONE_PIDFD, argument, process, nullptr, nullptr);
  }
  // A kernel before 5.2 does not know CLONE_PIDFD.
  if (process == nullptr || (pid < 0 && errno == EINVAL)) {
    pid = ::clone(entry, stack, flags, argument);
  }
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = clone_error;
  return pid;
}

}  // namespace detail

namespace {

// Stacks for children started with vfork semantics: mapped memory of this
// process with a guard page below each, unmapped when the start is over.
class ChildStacks {
 public:
  // Room for a child that only sets itself up and calls exec, C library calls
  // included, with a good margin.
  static constexpr size_t kStackSize = 64 * 1024;

  ~ChildStacks() {
    if (base_ != MAP_FAILED) ::munmap(base_, size_);
  }

  // Maps `count` stacks. False with errno set when it cannot.
  bool Map(int count) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    slot_ = page + kStackSize;
    size_ = slot_ * static_cast<size_t>(count);
    base_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (base_ == MAP_FAILED) return false;
    for (int i = 0; i < count; ++i) {
      if (::mprotect(static_cast<char*>(base_) + slot_ * static_cast<size_t>(i), page, PROT_NONE) !=
          0) {
        return false;
      }
    }
    return true;
  }

  // The top of stack `index`: stacks grow down towards their guard page.
  void* Top(int index) const {
    return static_cast<char*>(base_) + slot_ * static_cast<size_t>(index + 1);
  }

 private:
  void* base_ = MAP_FAILED;
  size_t size_ = 0;
  size_t slot_ = 0;
};

// Reads what the pipe holds now, without waiting for writers that may still
// hold it open (descendants of the child).
void DrainAvailable(int fd, std::string* out) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buffer[4096];
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, sizeof(buffer)); });
    if (n <= 0) return;
    out->append(buffer, static_cast<size_t>(n));
  }
}

ExitReport Decode(const siginfo_t& ended) {
  ExitReport report;
  if (ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED) {
    report.ending = ExitReport::Ending::kSignaled;
  } else {
    report.ending = ExitReport::Ending::kExited;
  }
  report.code = ended.si_status;
  return report;
}

// What the kernel tells of a process through its descriptor (PIDFD_GET_INFO,
// Linux 6.13, which the C library headers do not name yet). Only how it ended
// is read: a wait status, kept once the process has been reaped (Linux 6.15).
struct ProcessDescriptorInfo {
  uint64_t mask;
  uint64_t cgroup_id;
  uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  int32_t exit_status;
};
static_assert(sizeof(ProcessDescriptorInfo) == 64, "the kernel's first version of the record");
constexpr uint64_t kInfoExit = 1U << 3;  // PIDFD_INFO_EXIT
constexpr unsigned long kGetProcessDescriptorInfo = _IOWR(0xFF, 11, ProcessDescriptorInfo);

// How the child behind `process` ended when someone else reaped it first: the
// system, for a caller that ignores SIGCHLD or sets SA_NOCLDWAIT (exec makes
// every program a child that signals SIGCHLD, whatever clone was told), or
// another wait of the caller's. The kernel keeps that with the process
// descriptor. False when it keeps nothing (kernels before 6.15).
bool EndOfReapedChild(int process, siginfo_t* ended) {
  // A child reaped but not yet released has no record yet; it is written a
  // moment later, as the child is released.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    ProcessDescriptorInfo info{};
    info.mask = kInfoExit;
    if (::ioctl(process, kGetProcessDescriptorInfo, &info) != 0) return false;
    if ((info.mask & kInfoExit) != 0) {
      std::memset(ended, 0, sizeof(*ended));
      const int status = info.exit_status;
      if (WIFSIGNALED(status)) {
        ended->si_code = WCOREDUMP(status) ? CLD_DUMPED : CLD_KILLED;
        ended->si_status = WTERMSIG(status);
      } else {
        ended->si_code = CLD_EXITED;
        ended->si_status = WEXITSTATUS(status);
      }
      return true;
    }
    const struct timespec pause = {0, 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

// Reaps the child behind `process` (or, without a process descriptor, the
// child `pid`): 1 when it had ended (*ended then says how, also when someone
// else reaped it and the kernel kept how it ended), 0 when it still runs
// (only with WNOHANG in `options`), -1 with errno when the wait failed.
int ReapChild(int process, pid_t pid, int options, siginfo_t* ended) {
  std::memset(ended, 0, sizeof(*ended));
  int result = -1;
  if (process >= 0) {
    result = RetryOnEintr([&] {
      return ::waitid(kWaitForPidFd, static_cast<id_t>(process), ended, WEXITED | options);
    });
  }
  // Kernels 5.2 and 5.3 hand out process descriptors but cannot wait on them;
  // a wait by number signals nothing.
  if (process < 0 || (result != 0 && errno == EINVAL)) {
    result = RetryOnEintr(
        [&] { return ::waitid(P_PID, static_cast<id_t>(pid), ended, WEXITED | options); });
  }
  if (result != 0) {
    const int wait_error = errno;
    if (wait_error == ECHILD && process >= 0 && EndOfReapedChild(process, ended)) return 1;
    errno = wait_error;
    return -1;
  }
  return ended->si_pid != 0 ? 1 : 0;
}

}  // namespace

Child::~Child() { KillAndReap(); }

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      process_(std::move(other.process_)),
      output_(std::move(other.output_)),
      timeout_(other.timeout_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    KillAndReap();
    pid_ = std::exchange(other.pid_, -1);
    process_ = std::move(other.process_);
    output_ = std::move(other.output_);
    timeout_ = other.timeout_;
  }
  return *this;
}

void Child::KillAndReap() {
  if (pid_ <= 0) return;
  if (process_.valid()) {
    // A child that someone else has reaped is not signalled: the descriptor
    // refers to it, never to a process that took over its number.
    ::syscall(SYS_pidfd_send_signal, process_.get(), SIGKILL, nullptr, 0);
  } else {
    ::kill(pid_, SIGKILL);
  }
  siginfo_t ended;
  ReapChild(process_.get(), pid_, 0, &ended);
  Forget();
}

void Child::Forget() {
  pid_ = -1;
  process_.reset();
  output_.reset();
}

ExitReport Child::Wait() {
  if (pid_ <= 0) {
    ExitReport report;
    report.ending = ExitReport::Ending::kWaitFailed;
    report.code = ECHILD;
    report.error = ErrnoMessage("wait", ECHILD);
    return report;
  }
  const bool has_deadline = timeout_.count() > 0;
  const Clock::time_point deadline = Clock::now() + timeout_;
  // The process descriptor lets poll wake at the child's end; without one
  // (old kernels) the loop looks again every few milliseconds.
  const ScopedFd& pidfd = process_;
  std::string output;
  siginfo_t ended;

  auto failed = [&](const char* what, int error_number) {
    // Someone else has reaped the child, or cannot be told from it. Without
    // a process descriptor its number may already be another process's.
    if (process_.valid()) {
      KillAndReap();
    } else {
      Forget();
    }
    ExitReport report;
    report.ending = ExitReport::Ending::kWaitFailed;
    report.code = error_number;
    report.error = ErrnoMessage(what, error_number);
    report.output = std::move(output);
    return report;
  };

  for (;;) {
    if (!output_.valid() && !has_deadline) {
      if (ReapChild(process_.get(), pid_, 0, &ended) == 1) break;
      return failed("waitpid", errno);
    }
    int poll_ms = -1;
    if (has_deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      poll_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    if (!pidfd.valid()) poll_ms = poll_ms < 0 ? 10 : std::min(poll_ms, 10);

    struct pollfd fds[2];
    nfds_t count = 0;
    if (output_.valid()) fds[count++] = {output_.get(), POLLIN, 0};
    if (pidfd.valid()) fds[count++] = {pidfd.get(), POLLIN, 0};
    if (::poll(fds, count, poll_ms) < 0 && errno != EINTR) return failed("poll", errno);

    if (output_.valid() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t n = RetryOnEintr([&] { return ::read(output_.get(), buffer, sizeof(buffer)); });
      if (n > 0) {
        output.append(buffer, static_cast<size_t>(n));
      } else {
        output_.reset();
      }
    }

    const int r = ReapChild(process_.get(), pid_, WNOHANG, &ended);
    if (r == 1) break;
    if (r < 0) return failed("waitpid", errno);

    if (has_deadline && Clock::now() >= deadline) {
      KillAndReap();
      ExitReport report;
      report.ending = ExitReport::Ending::kTimedOut;
      report.output = std::move(output);
      return report;
    }
  }

  if (output_.valid()) DrainAvailable(output_.get(), &output);
  Forget();
  ExitReport report = Decode(ended);
  report.output = std::move(output);
  return report;
}

bool Launch(const std::vector<std::string>& argv, const LaunchOptions& options, Child* child,
            ExitReport* failure) {
  PreparedLaunch prepared;
  if (!prepared.Build(argv, options, /*allow_capture=*/true, failure)) return false;

  ChildStacks stacks;
  if (!stacks.Map(1)) {
    *failure = NotStarted("fork", errno);
    return false;
  }
  int process = -1;
  const pid_t pid = StartChild(&RunProgram, &prepared, stacks.Top(0), &process);
  if (pid < 0) {
    *failure = NotStarted("fork", errno);
    return false;
  }
  Child started;
  started.pid_ = pid;
  started.process_.reset(process);

  prepared.CloseChildEnds();
  const std::vector<StatusRecord> records = ReadRecords(prepared.status_read());
  if (!records.empty()) {
    siginfo_t ended;
    ReapChild(started.process_.get(), pid, 0, &ended);
    started.Forget();
    *failure = ChildFailure(records.front().step, records.front().value);
    return false;
  }
  started.output_ = prepared.TakeCaptureRead();
  started.timeout_ = options.timeout;
  *child = std::move(started);
  return true;
}

ExitReport Run(const std::vector<std::string>& argv, const LaunchOptions& options, pid_t* pid) {
  Child child;
  ExitReport failure;
  if (!Launch(argv, options, &child, &failure)) return failure;
  if (pid != nullptr) *pid = child.pid();
  return child.Wait();
}

bool LaunchDetached(const std::vector<std::string>& argv, const LaunchOptions& options, pid_t* pid,
                    ExitReport* failure) {
  PreparedLaunch prepared;
  if (!prepared.Build(argv, options, /*allow_capture=*/false, failure)) return false;

  ChildStacks stacks;
  if (!stacks.Map(2)) {
    *failure = NotStarted("fork", errno);
    return false;
  }
  DetachedStart start{&prepared, stacks.Top(1)};
  const pid_t intermediate = StartChild(&RunIntermediate, &start, stacks.Top(0), nullptr);
  if (intermediate < 0) {
    *failure = NotStarted("fork", errno);
    return false;
  }

  prepared.CloseChildEnds();
  ReapBlocking(intermediate);
  pid_t program = -1;
  const StatusRecord* error = nullptr;
  const std::vector<StatusRecord> records = ReadRecords(prepared.status_read());
  for (const StatusRecord& record : records) {
    if (record.step == kStepPid) {
      program = record.value;
    } else if (error == nullptr) {
      error = &record;
    }
  }
  if (error != nullptr) {
    *failure = ChildFailure(error->step, error->value);
    return false;
  }
  if (program <= 0) {
    *failure = NotStarted("fork", ECHILD);
    return false;
  }
  if (pid != nullptr) *pid = program;
  return true;
}

bool UserSwitchFor(uid_t uid, UserSwitch* user, std::string* error) {
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int rc = 0;
  while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr) {
    *error = rc != 0 ? ErrnoMessage("getpwuid_r", rc)
                     : "getpwuid_r: no user with id " + std::to_string(uid);
    return false;
  }
  std::vector<gid_t> groups(16);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) > groups.size() ? static_cast<size_t>(count)
                                                             : groups.size() * 2);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(count));

  UserSwitch result;
  result.uid = entry.pw_uid;
  result.gid = entry.pw_gid;
  result.groups = std::move(groups);
  result.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
  result.user = entry.pw_name != nullptr ? entry.pw_name : "";
  result.shell = entry.pw_shell != nullptr ? entry.pw_shell : "";
  *user = std::move(result);
  return true;
}

void RestoreChildSignalDefault() {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ::sigaction(SIGCHLD, &by_default, nullptr);
}

bool SetCloseRangeMissingForTesting([[maybe_unused]] bool missing) {
#if QV_TEST_HOOKS
  close_range_missing_for_testing = missing;
  return true;
#else
  return false;
#endif
}

}  // namespace Quoventa::Platform
