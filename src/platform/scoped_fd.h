// Descriptor ownership and the one EINTR retry helper of the platform layer.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

namespace Quoventa::Platform {

// Owns one file descriptor and closes it when it goes away. close() is never
// retried: on Linux the descriptor is gone even when close reports EINTR.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; this object no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Repeats a system call while it fails with EINTR (read, write, open, waitpid,
// poll; never close). Returns the call's last result, errno intact.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// "what: strerror(errno)", for the errno of the call that just failed. Take it
// before any other call can overwrite errno.
inline std::string ErrnoMessage(const std::string& what, int error_number) {
  return what + ": " + std::strerror(error_number);
}

}  // namespace Quoventa::Platform
