// Bounded reads of regular files over POSIX descriptors.
#include "platform/regular_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/no_follow_files.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform {

namespace {

std::error_code ErrorOf(int value) { return {value, std::generic_category()}; }

// Opens `path` for reading and checks that what was opened is a regular file.
// The path is walked without following a link that another user could have
// put or moved where it lies (no_follow_files.h), the last one included when
// it is followed at all. Non-blocking, so a FIFO in its place cannot hang the
// open; that makes no difference to reads of a regular file.
ScopedFd OpenRegularFile(const std::string& path, FinalLink link, struct stat& info,
                         std::error_code& error) {
  if (path.empty()) {
    error = ErrorOf(ENOENT);
    return ScopedFd();
  }
  std::string leaf;
  const ScopedFd folder =
      NoFollowFiles::ReachParent(path, link == FinalLink::kFollow, leaf, error);
  if (!folder.valid()) return ScopedFd();
  return OpenRegularFileAt(folder.get(), leaf, O_RDONLY, 0, info, error);
}

// Reads until `size` bytes are in or the file ends, from `offset` on; how many
// bytes arrived, or -1 with `error` set.
ssize_t ReadAt(int fd, std::uint64_t offset, char* data, std::size_t size, std::error_code& error) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = RetryOnEintr(
        [&] { return ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done)); });
    if (got < 0) {
      error = ErrorOf(errno);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::size_t limit, FinalLink link,
                     std::string& content, std::error_code& error) {
  struct stat info {};
  const ScopedFd file = OpenRegularFile(path, link, info, error);
  return file.valid() && ReadOpenRegularFile(file.get(), limit, content, error);
}

bool ReadOpenRegularFile(int fd, std::size_t limit, std::string& content, std::error_code& error) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = ErrorOf(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = ErrorOf(EINVAL);
    return false;
  }
  if (static_cast<unsigned long long>(info.st_size) > limit) {
    error = ErrorOf(EFBIG);
    return false;
  }
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ReadAt(fd, data.size(), buffer, sizeof buffer, error);
    if (got < 0) return false;
    if (got == 0) break;
    // Checked as it grows: the size seen at the open may change.
    if (data.size() + static_cast<std::size_t>(got) > limit) {
      error = ErrorOf(EFBIG);
      return false;
    }
    data.append(buffer, static_cast<std::size_t>(got));
  }
  content = std::move(data);
  return true;
}

bool ReadRegularFileRange(const std::string& path, std::uint64_t offset, std::size_t count,
                          FinalLink link, std::vector<char>& bytes, std::error_code& error) {
  struct stat info {};
  ScopedFd file = OpenRegularFile(path, link, info, error);
  if (!file.valid()) return false;
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  if (size <= offset) {
    error = ErrorOf(ENODATA);
    return false;
  }
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, count));
  bytes.assign(wanted, 0);
  const ssize_t got = ReadAt(file.get(), offset, bytes.data(), wanted, error);
  if (got < 0) return false;
  if (static_cast<std::size_t>(got) < wanted) {
    error = ErrorOf(ENODATA);  // the file shrank while it was read
    return false;
  }
  return true;
}

ScopedFd OpenRegularFileForReading(const std::string& path, FinalLink link, unsigned& mode,
                                   std::error_code& error) {
  struct stat info {};
  ScopedFd file = OpenRegularFile(path, link, info, error);
  if (file.valid()) mode = info.st_mode & 07777;
  return file;
}

ScopedFd OpenRegularFileAt(int folder, const std::string& name, int flags, unsigned create_mode,
                           struct stat& info, std::error_code& error) {
  flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  ScopedFd file(RetryOnEintr([&] {
    return ::openat(folder, name.c_str(), flags, static_cast<mode_t>(create_mode));
  }));
  if (!file.valid()) {
    error = ErrorOf(errno);
    return file;
  }
  if (::fstat(file.get(), &info) != 0) {
    error = ErrorOf(errno);
    return ScopedFd();
  }
  if (!S_ISREG(info.st_mode)) {
    error = ErrorOf(EINVAL);
    return ScopedFd();
  }
  return file;
}

bool CanOpenForReading(const std::string& path) {
  const ScopedFd file(RetryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  return file.valid();
}

}  // namespace Quoventa::Platform
