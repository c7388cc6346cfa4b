// FileSystemUtil on POSIX descriptors: staged copies renamed into place, file
// writes that never go through a link planted at the path, and entry
// inspection without following a final link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_system_utils_copy_internal.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "platform/scoped_fd.h"

namespace Quoventa::ZRTUtils {

namespace FileSystemInternal {

namespace {

namespace fs = boost::filesystem;
using Platform::RetryOnEintr;
using Platform::ScopedFd;

boost::system::error_code ErrorOf(int value) { return {value, boost::system::system_category()}; }
boost::system::error_code LastError() { return ErrorOf(errno); }

// Opens `path` with `flags` and checks that what was opened is a regular file.
// Non-blocking, so a FIFO in its place cannot hang the open; it makes no
// difference to reads and writes of regular files.
ScopedFd OpenRegularFile(const fs::path& path, int flags, struct stat& info, boost::system::error_code& error) {
  ScopedFd file(RetryOnEintr([&] { return ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666); }));
  if (!file.valid()) {
    error = LastError();
    return file;
  }
  if (::fstat(file.get(), &info) != 0) {
    error = LastError();
    return ScopedFd();
  }
  if (!S_ISREG(info.st_mode)) {
    error = ErrorOf(EINVAL);
    return ScopedFd();
  }
  return file;
}

bool WriteAll(int fd, const char* data, size_t size, boost::system::error_code& error) {
  while (size > 0) {
    const ssize_t written = RetryOnEintr([&] { return ::write(fd, data, size); });
    if (written < 0) {
      error = LastError();
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// close() reports what a delayed write could not do (a full disk on a network
// volume): the data is only safe when it succeeds.
bool CloseChecked(ScopedFd& fd, boost::system::error_code& error) {
  if (::close(fd.release()) != 0) {
    error = LastError();
    return false;
  }
  return true;
}

bool CopyContents(int from, int to, boost::system::error_code& error) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = RetryOnEintr([&] { return ::read(from, buffer, sizeof buffer); });
    if (got < 0) {
      error = LastError();
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(to, buffer, static_cast<size_t>(got), error)) return false;
  }
}

// A fresh name beside `destination` that no entry has yet; `create` makes the
// entry and fails with EEXIST when the name was taken meanwhile.
template <typename Create>
bool CreateUnderFreshName(const fs::path& destination, fs::path& made, Create create,
                          boost::system::error_code& error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path name = fs::unique_path(".qv-stage-%%%%-%%%%-%%%%-%%%%", error);
    if (error) return false;
    const fs::path candidate = destination.parent_path() / name;
    if (create(candidate)) {
      made = candidate;
      return true;
    }
    if (errno != EEXIST) {
      error = LastError();
      return false;
    }
  }
  error = ErrorOf(EEXIST);
  return false;
}

}  // namespace

StagedEntry::StagedEntry(fs::path destination) : destination_(std::move(destination)) {}

StagedEntry::~StagedEntry() {
  if (!staged_.empty()) ::unlink(staged_.c_str());
}

bool StagedEntry::CopyFile(const fs::path& source, boost::system::error_code& error) {
  struct stat info {};
  ScopedFd from = OpenRegularFile(source, O_RDONLY, info, error);
  return from.valid() && CopyFrom(from.get(), info.st_mode, error);
}

bool StagedEntry::CopyFrom(int source, unsigned mode, boost::system::error_code& error) {
  ScopedFd to;
  const bool created = CreateUnderFreshName(
      destination_, staged_,
      [&](const fs::path& candidate) {
        to.reset(RetryOnEintr([&] {
          return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        return to.valid();
      },
      error);
  if (!created) return false;
  if (!CopyContents(source, to.get(), error)) return false;
  if (::fchmod(to.get(), mode & 0777) != 0) {
    error = LastError();
    return false;
  }
  return CloseChecked(to, error);
}

bool StagedEntry::CopyLink(const fs::path& source, boost::system::error_code& error) {
  const fs::path target = fs::read_symlink(source, error);
  return !error && MakeLink(target.native(), error);
}

bool StagedEntry::MakeLink(const std::string& target, boost::system::error_code& error) {
  return CreateUnderFreshName(
      destination_, staged_,
      [&](const fs::path& candidate) { return ::symlink(target.c_str(), candidate.c_str()) == 0; }, error);
}

bool StagedEntry::Commit(boost::system::error_code& error) {
  if (::rename(staged_.c_str(), destination_.c_str()) != 0) {
    error = LastError();
    return false;
  }
  staged_.clear();
  return true;
}

bool WriteRegularFile(const fs::path& path, const std::string& data, WriteMode mode, bool& openFailed,
                      boost::system::error_code& error) {
  openFailed = true;
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW;
  if (mode == WriteMode::kCreateNew) flags |= O_EXCL;
  if (mode == WriteMode::kAppend) flags |= O_APPEND;
  struct stat info {};
  ScopedFd file = OpenRegularFile(path, flags, info, error);
  if (!file.valid()) return false;
  // Emptied only now that it is known to be a regular file of its own.
  if (mode == WriteMode::kTruncate && ::ftruncate(file.get(), 0) != 0) {
    error = LastError();
    return false;
  }
  openFailed = false;
  return WriteAll(file.get(), data.data(), data.size(), error) && CloseChecked(file, error);
}

bool Inspect(const fs::path& path, bool followLink, EntryInfo& info, boost::system::error_code& error) {
  struct stat entry {};
  const int result = followLink ? ::stat(path.c_str(), &entry) : ::lstat(path.c_str(), &entry);
  if (result != 0) {
    error = LastError();
    return false;
  }
  info.type = S_ISREG(entry.st_mode)    ? fs::regular_file
              : S_ISDIR(entry.st_mode)  ? fs::directory_file
              : S_ISLNK(entry.st_mode)  ? fs::symlink_file
              : S_ISBLK(entry.st_mode)  ? fs::block_file
              : S_ISCHR(entry.st_mode)  ? fs::character_file
              : S_ISFIFO(entry.st_mode) ? fs::fifo_file
              : S_ISSOCK(entry.st_mode) ? fs::socket_file
                                        : fs::type_unknown;
  info.mode = entry.st_mode & 07777;
  info.ownedByUs = entry.st_uid == ::geteuid();
  info.changeTime = entry.st_ctime;
  info.modifyTime = entry.st_mtime;
  return true;
}

}  // namespace FileSystemInternal

ZRTStatus FileSystemUtil::CreateFileWithContentsAtPath(const std::string& path, const std::string& contents,
                                                       const bool& append, const std::string& tag) {
  using namespace FileSystemInternal;
  bool openFailed = false;
  boost::system::error_code error;
  if (WriteRegularFile(ToPath(path), contents + "\n", append ? WriteMode::kAppend : WriteMode::kTruncate,
                       openFailed, error)) {
    return ZRT_STATUS_SUCCESS;
  }
  if (openFailed) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Unable to open file:", path);
    return ZRT_STATUS_FILE_OPEN_FAILED;
  }
  LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Unable to write file:", path, error.message());
  return ZRT_STATUS_FAILED;
}

}  // namespace Quoventa::ZRTUtils
