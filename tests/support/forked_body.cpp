// Forked test bodies with time-outs, and the FIFO handshake.
#include "support/forked_body.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace QvTest {

ForkedBody::ForkedBody(const std::function<int()>& body, std::optional<uid_t> user,
                       const std::string& stderr_path) {
  // fork returns 0 in the copy and the copy's pid (or -1) in the parent, so the parent returns at
  // once; after a failed fork pid_ stays -1 and the other methods treat the object as having no
  // copy.
  pid_ = fork();
  if (pid_ != 0) return;
  if (!stderr_path.empty()) {
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The copy ends with status 125 when the file cannot be opened or put on descriptor 2, so a
    // setup failure shows as its own status and not as a result of `body`.
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(125);
  }
  if (user) {
    const passwd* entry = getpwuid(*user);
    // Without a password entry for the user, the group id falls back to the same number as the
    // user id.
    const gid_t group = entry != nullptr ? entry->pw_gid : static_cast<gid_t>(*user);
    // The order matters: the supplementary groups and the group are changed while the copy is
    // still privileged, before setuid gives up the right to change them; any failure ends the copy
    // with 126.
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*user) != 0) _exit(126);
  }
  // _exit ends the copy without running atexit handlers or flushing the streams it inherited, so
  // the copy does not report or clean up a second time for the parent.
  _exit(body());
}

ForkedBody::~ForkedBody() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  // The wait is retried only on EINTR, so a signal cannot leave the killed copy unreaped.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<int> ForkedBody::WaitFor(int timeout_ms) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // A copy ended by a signal reports 128 plus its number; for example, one ended by SIGKILL
      // (9) gives 137.
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    // Any waitpid error other than an interrupted call, such as a pid that is no longer a child,
    // ends the wait without a status.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      return std::nullopt;
    }
    // Polls every 5 ms until the deadline; at the deadline the copy is killed and reaped, so a
    // hang never outlives the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ForkedBody::Running() const {
  if (pid_ <= 0 || reaped_) return false;
  siginfo_t info{};
  // WNOWAIT leaves an ended copy waitable, so WaitFor or the destructor can still reap it; with
  // WNOHANG, si_pid keeps the 0 from info{} while nothing has ended.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

int OpenWhenReaderWaits(const std::string& fifo, const ForkedBody& copy, int timeout_ms) {
  return OpenWhenReaderWaits(fifo, [&] { return !copy.Running(); }, timeout_ms);
}

int OpenWhenReaderWaits(const std::string& fifo, const std::function<bool()>& reader_gone,
                        int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Descriptor set back to blocking after opening, so later writes wait for the reader instead
      // of failing when the pipe is full.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    // ENXIO means no reader has the FIFO open yet, so only that error is retried; any other error,
    // a reader that is gone, or the deadline gives -1.
    if (errno != ENXIO || reader_gone() || std::chrono::steady_clock::now() >= deadline) {
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace QvTest
