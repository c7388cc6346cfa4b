// Starting programs and waiting for them: the only place of the system that
// starts processes. Launch and wait are separate steps; Run does both.
//
// Programs are started from an argument vector, never from a joined command
// line, and never looked up in PATH. Every descriptor this layer opens is
// close-on-exec; a child inherits only its standard streams (and whatever the
// caller itself left inheritable; a child started for another user not even
// that). Every child starts with every signal at its default, ignored ones
// included, and none blocked. The child shares the caller's memory until exec
// (vfork semantics) and makes only async-signal-safe calls: everything it
// needs is prepared before it starts. The calling thread waits until the child
// has called exec; the caller's other threads run on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_fd.h"

namespace Quoventa::Platform {

// What became of a program: how it ended and what `code` then holds.
struct ExitReport {
  enum class Ending {
    kExited,      // it ran and ended by itself; code: its exit status (0-255)
    kSignaled,    // a signal ended it; code: the signal number
    kNotStarted,  // fork, the set-up in the child or exec failed; code: errno
    kTimedOut,    // it outlived LaunchOptions::timeout, was killed and reaped; code: 0
    kWaitFailed,  // waiting for it failed; code: errno (the child was killed and reaped)
  };
  Ending ending = Ending::kNotStarted;
  int code = 0;
  // For kNotStarted and kWaitFailed: "what: strerror(errno)", for example
  // "exec: Permission denied". Empty otherwise.
  std::string error;
  // For kNotStarted: the child could not take on LaunchOptions::run_as
  // (setgroups, setgid or setuid failed, an id was left over, or a
  // capability could not be cleared or was left over).
  bool user_switch_failed = false;
  // Standard output of the child, when LaunchOptions::output is kCapture.
  std::string output;

  // True for kExited with status 0.
  bool Succeeded() const { return ending == Ending::kExited && code == 0; }
};

// Where the child's standard output goes. Standard input and error are the
// caller's, except for a child started for another user (LaunchOptions::run_as).
enum class ChildOutput {
  kInherit,  // the caller's standard output (/dev/null for another user)
  kDiscard,  // /dev/null
  kCapture,  // a pipe that Wait drains to its end into ExitReport::output
};

// The identity a child takes on before exec: supplementary groups, then the
// group id, then the user id (real, effective and saved all change, so the
// child cannot switch back). Only a privileged caller can switch to another
// user; otherwise the start fails.
//
// It holds no capability: before the switch it clears its ambient and
// inheritable sets and sets the secure bits back to their defaults, so that
// leaving root clears the rest; after the switch its permitted, effective and
// ambient sets must be empty (unless the user is root). Otherwise (for
// example under locked secure bits) the start fails with user_switch_failed
// and nothing runs.
//
// For a user other than the caller's own (its real or its effective one) the
// child also leaves behind what of the caller's that user could not take for
// itself. Before the switch its real-time or deadline scheduling becomes
// SCHED_OTHER, a negative nice value 0, the real-time I/O class the default
// and a negative oom_score_adj 0; what the caller lowered stays. After the
// switch it joins a new session keyring of its own, as a login gives each
// session, so it reaches none of the caller's keys and leaves none where the
// caller finds them (a kernel without keyrings has none to leave). When any of
// that fails, the start fails and nothing runs; user_switch_failed stays
// false, since the user switch itself is not what failed.
//
// Such a child starts clean, with nothing of the caller's but its locale and
// display: before the switch it leaves the caller's session and terminal
// (setsid), its standard input, output and error become /dev/null (output:
// unless captured), and every other descriptor is closed but the program's
// own (LaunchOptions::program_fd). Its environment is built for the user: HOME, USER, LOGNAME and SHELL
// from the fields below, PATH "/usr/local/bin:/usr/bin:/bin", the caller's
// LANG and LC_* variables, the caller's DISPLAY and WAYLAND_DISPLAY, and,
// when the user's runtime folder SystemPath("/run/user/<uid>") is a folder
// that user owns, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS for it. Its
// working folder is LaunchOptions::working_directory when given, else `home`
// when the user can enter it, else "/". Its umask is 022, as at a login.
struct UserSwitch {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups; empty clears them
  std::string home;           // HOME of the child
  std::string user;           // USER and LOGNAME of the child
  std::string shell;          // SHELL of the child; empty: /bin/sh
};

struct LaunchOptions {
  // When not -1, the program is started from this open descriptor (execveat),
  // so the bytes that run are those that were checked through it, whatever
  // happens to the path afterwards; argv[0] is then only the name the program
  // sees. When -1, argv[0] is the path of the program (no PATH search).
  int program_fd = -1;
  // Working folder of the child; empty: the caller's (for run_as, see
  // UserSwitch).
  std::string working_directory;
  ChildOutput output = ChildOutput::kInherit;
  // How long Wait lets the child run; zero: no limit. On expiry the child is
  // killed (SIGKILL) and reaped, and the report says kTimedOut.
  std::chrono::milliseconds timeout{0};
  // When set, the child drops to this identity before exec.
  std::optional<UserSwitch> run_as;
};

// A started child that this process waits for. Move-only.
//
// The child is signalled and waited for only through a process descriptor
// taken as it started (pidfd), never by its number, which may name another
// process once the child has been reaped by someone else (the system, for a
// caller that ignores SIGCHLD or sets SA_NOCLDWAIT, or another wait). How such
// a child ended is then read from the kernel through that descriptor (Linux
// 6.15 on), so the caller's SIGCHLD disposition does not matter and is never
// changed. Without process descriptors (kernels before 5.2) the number is
// used, but never after a wait has failed.
class Child {
 public:
  Child() = default;
  // A child that was never waited for is killed (SIGKILL) and reaped here, so
  // no zombie and no stray process outlives its owner.
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The child's process id; -1 when there is none (never started, or waited).
  pid_t pid() const { return pid_; }

  // Waits until the child ends, reading captured output meanwhile so the
  // child never blocks on a full pipe, and reaps it. Honors the time-out of
  // the launch. Retries on EINTR. Once waited, the object is empty; a second
  // Wait reports kWaitFailed with ECHILD. When someone else has reaped the
  // child, the report is what the kernel kept of its end; a kernel that kept
  // nothing (before 6.15) makes the wait fail, and nothing is signalled then
  // (see above).
  ExitReport Wait();

 private:
  friend bool Launch(const std::vector<std::string>&, const LaunchOptions&, Child*, ExitReport*);
  void KillAndReap();
  void Forget();

  pid_t pid_ = -1;
  ScopedFd process_;  // the child's process descriptor; invalid on old kernels
  ScopedFd output_;   // read end of the capture pipe
  std::chrono::milliseconds timeout_{0};
};

// Starts argv (at least one element). On success returns true and *child owns
// the running child; *failure is not written. On failure returns false,
// *failure holds kNotStarted with the errno and message of the step that
// failed, nothing is left running, and *child is not changed.
[[nodiscard]] bool Launch(const std::vector<std::string>& argv, const LaunchOptions& options,
                          Child* child, ExitReport* failure);

// Launch, then Wait. *pid, when pid is not null, receives the child's id as
// soon as it runs and is not written when it never started.
ExitReport Run(const std::vector<std::string>& argv, const LaunchOptions& options,
               pid_t* pid = nullptr);

// Starts argv without waiting for it. The program is orphaned at once (an
// intermediate process starts it and exits), so it never becomes a zombie of
// this process: the system reaps it. kCapture is treated as kDiscard and the
// time-out is ignored. On success returns true and *pid (when not null)
// receives the program's process id. On failure returns false with *failure
// as for Launch; a failed exec is still detected and reported.
[[nodiscard]] bool LaunchDetached(const std::vector<std::string>& argv,
                                  const LaunchOptions& options, pid_t* pid, ExitReport* failure);


// The identity of user `uid` from the user database: its primary group, its
// supplementary groups, its home folder, its name and its shell. False with
// *error when the user has no entry.
[[nodiscard]] bool UserSwitchFor(uid_t uid, UserSwitch* user, std::string* error);

// Sets SIGCHLD back to its default disposition for this process. A process
// that ignores SIGCHLD (as its parent may have left it) has its children
// reaped by the system the moment they end, so no wait can read how they
// ended (Child::Wait still can where the kernel keeps it). For the start of a
// program that waits for its children.
void RestoreChildSignalDefault();

// Test hook: while `missing` is true, children started for another user close
// the caller's descriptors as on a kernel without close_range, one by one.
// Only builds with the test hooks honor it; elsewhere it returns false.
bool SetCloseRangeMissingForTesting(bool missing);

}  // namespace Quoventa::Platform
