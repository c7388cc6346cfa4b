// Shared log files on Linux: openat, renameat2 and record locks relative to a
// folder descriptor held open.
#include "platform/log_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/no_follow_files.h"
#include "qv_build_settings.h"

namespace Quoventa::Platform {
namespace {

namespace NoFollow = NoFollowFiles;

constexpr char kLockSuffix[] = ".lock";
constexpr mode_t kNewFileMode = 0666;
constexpr size_t kGatherLimit = 8192;

std::string Failure(const std::string& what, const std::string& path, int error_number) {
  return ErrnoMessage(what + " " + path, error_number);
}

// `name` in `folder` opened for writing, never through a link, and accepted
// only as a regular file with one name (a second name could be a hard link
// planted to another file). O_NONBLOCK keeps a planted FIFO from blocking.
ScopedFd OpenExisting(int folder, const std::string& name, int access, int& error_number) {
  ScopedFd fd(RetryOnEintr([&] {
    return openat(folder, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!fd.valid()) {
    error_number = errno;
    return fd;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    error_number = errno;
    return ScopedFd();
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    error_number = S_ISREG(st.st_mode) ? EMLINK : EINVAL;
    return ScopedFd();
  }
  return fd;
}

// As OpenExisting; a missing file is created exclusively (so never through
// anything planted meanwhile). `created` tells which happened.
ScopedFd OpenOrCreate(int folder, const std::string& name, int access, bool& created,
                      int& error_number) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ScopedFd fd = OpenExisting(folder, name, access, error_number);
    if (fd.valid() || error_number != ENOENT) return fd;
    fd = ScopedFd(RetryOnEintr([&] {
      return openat(folder, name.c_str(),
                    access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kNewFileMode);
    }));
    if (fd.valid()) {
      created = true;
      return fd;
    }
    error_number = errno;
    if (error_number != EEXIST) return fd;
  }
  return ScopedFd();
}

// Renames `from` to `to` in `folder` unless something already has the name
// `to`. Where the file system cannot rename that way, a second name is made
// (which also fails on an existing name) and the first removed.
bool RenameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  return unlinkat(folder, from.c_str(), 0) == 0;
}

// Under the test hooks, a test may hold the first roll of a process at the
// moment the log has been renamed and its name is free: QV_TEST_LOG_ROLL_PAUSE
// names a FIFO that is opened and read here until the test writes to it.
void PauseForTestAfterRename() {
#if QV_TEST_HOOKS
  static bool paused = false;
  if (paused) return;
  paused = true;
  const char* fifo = std::getenv("QV_TEST_LOG_ROLL_PAUSE");
  if (fifo == nullptr || fifo[0] == '\0') return;
  ScopedFd pause(RetryOnEintr([&] { return open(fifo, O_RDONLY | O_CLOEXEC); }));
  char byte = 0;
  if (pause.valid()) (void)RetryOnEintr([&] { return read(pause.get(), &byte, 1); });
#endif
}

std::string Backup(const std::string& name, int number) {
  return name + "." + std::to_string(number);
}

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& path, const LogFileOptions& options,
                                       std::string& error) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") {
    error = "no log file name in \"" + path + "\"";
    return nullptr;
  }
  std::string folder_path = slash == std::string::npos ? "." : trimmed.substr(0, slash);
  if (folder_path.empty()) folder_path = "/";
  std::error_code walk_error;
  ScopedFd folder = NoFollow::OpenFolder(folder_path, walk_error);
  if (!folder.valid()) {
    error = Failure("cannot reach the folder of", path, walk_error.value());
    return nullptr;
  }
  std::unique_ptr<LogFile> log(new LogFile(std::move(folder), path, name, options));
  const NoFollow::ScopedFolderOwner as_owner(log->folder_.get());
  if (!as_owner.ok()) {
    error = Failure("cannot act as the owner of the folder of", path, EPERM);
    return nullptr;
  }
  bool created = false;
  int error_number = 0;
  log->file_ = OpenOrCreate(log->folder_.get(), name, O_WRONLY | O_APPEND, created, error_number);
  if (!log->file_.valid()) {
    error = Failure("cannot open", path, error_number);
    return nullptr;
  }
  if (options.use_lock_file) {
    const std::string lock_name = name + kLockSuffix;
    log->lock_ = OpenOrCreate(log->folder_.get(), lock_name, O_RDWR, created, error_number);
    if (!log->lock_.valid()) {
      std::fprintf(stderr, "log: %s; lines are written without the lock\n",
                   Failure("cannot open", path + kLockSuffix, error_number).c_str());
    }
  }
  if (!options.append) {
    const bool locked = log->Lock();
    (void)RetryOnEintr([&] { return ftruncate(log->file_.get(), 0); });
    if (locked) log->Unlock();
  }
  return log;
}

LogFile::LogFile(ScopedFd folder, std::string path, std::string name,
                 const LogFileOptions& options)
    : folder_(std::move(folder)),
      path_(std::move(path)),
      name_(std::move(name)),
      options_(options) {
  if (options_.max_backups < 1) options_.max_backups = 1;
}

LogFile::~LogFile() {
  std::string error;
  if (!Flush(error)) std::fprintf(stderr, "log: %s\n", error.c_str());
}

bool LogFile::Append(const std::string& text, std::string& error) {
  if (!options_.immediate_flush && !options_.use_lock_file) {
    gathered_ += text;
    return gathered_.size() < kGatherLimit || Flush(error);
  }
  return Write(text, error);
}

bool LogFile::Flush(std::string& error) {
  if (gathered_.empty()) return true;
  const std::string text = std::move(gathered_);
  gathered_.clear();
  return Write(text, error);
}

bool LogFile::Write(const std::string& text, std::string& error) {
  const bool locked = Lock();
  // Another process may have rolled the file meanwhile; its lines now go to
  // the file that has the name.
  if (locked && !FileIsAtItsName()) Reopen();
  // Rolls happen under the lock (or without lock file), at most once a line.
  bool may_roll = (locked || !options_.use_lock_file) && options_.max_size > 0;
  if (may_roll && Size() > options_.max_size) {
    Roll();
    may_roll = false;
  }
  size_t written = 0;
  bool ok = true;
  while (written < text.size()) {
    const ssize_t n = RetryOnEintr(
        [&] { return write(file_.get(), text.data() + written, text.size() - written); });
    if (n <= 0) {
      error = Failure("cannot write to", path_, n < 0 ? errno : EIO);
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (ok && may_roll && Size() > options_.max_size) Roll();
  if (locked) Unlock();
  return ok;
}

bool LogFile::Lock() {
  if (!lock_.valid()) return false;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  // The lock other writers of this log take (a record lock on the whole lock
  // file), held by this open file rather than by the process.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(lock_timed_out_ ? 0 : kLockWaitMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (fcntl(lock_.get(), F_OFD_SETLK, &range) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  if (!lock_timed_out_) {
    lock_timed_out_ = true;
    std::fprintf(stderr,
                 "log: %s%s is held by another process; lines are written without the lock\n",
                 path_.c_str(), kLockSuffix);
  }
  return false;
}

void LogFile::Unlock() {
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  (void)fcntl(lock_.get(), F_OFD_SETLK, &range);
}

bool LogFile::FileIsAtItsName() const {
  struct stat at_name {};
  struct stat open_file {};
  if (fstatat(folder_.get(), name_.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (fstat(file_.get(), &open_file) != 0) return true;
  return at_name.st_dev == open_file.st_dev && at_name.st_ino == open_file.st_ino;
}

void LogFile::Reopen() {
  const NoFollow::ScopedFolderOwner as_owner(folder_.get());
  if (!as_owner.ok()) return;
  bool created = false;
  int error_number = 0;
  ScopedFd fresh = OpenOrCreate(folder_.get(), name_, O_WRONLY | O_APPEND, created, error_number);
  // Nothing safe has the name: the lines stay in the file already open.
  if (fresh.valid()) file_ = std::move(fresh);
}

std::uint64_t LogFile::Size() const {
  struct stat st {};
  if (fstat(file_.get(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void LogFile::Roll() {
  struct stat file {};
  struct stat folder {};
  if (fstat(file_.get(), &file) != 0 || fstat(folder_.get(), &folder) != 0) return;
  const NoFollow::ScopedFolderOwner as_owner(folder_.get());
  if (!as_owner.ok()) return;
  // In a sticky folder only the owners of the file or the folder may rename
  // it; anyone else keeps appending rather than remove backups for nothing.
  const uid_t self = geteuid();
  if ((folder.st_mode & S_ISVTX) != 0 && self != 0 && file.st_uid != self &&
      folder.st_uid != self) {
    return;
  }
  const int dir = folder_.get();
  (void)unlinkat(dir, Backup(name_, options_.max_backups).c_str(), 0);
  for (int number = options_.max_backups - 1; number >= 1; --number) {
    // A name in the way stops nothing: no rename replaces an existing entry.
    (void)RenameNoReplace(dir, Backup(name_, number), Backup(name_, number + 1));
  }
  if (!RenameNoReplace(dir, name_, Backup(name_, 1))) return;
  PauseForTestAfterRename();
  // The open file is path.1 now; a new file takes the name, with the mode the
  // old one had. When something else took the name meanwhile and it is not a
  // safe file, the lines go on into path.1.
  bool created = false;
  int error_number = 0;
  ScopedFd fresh = OpenOrCreate(dir, name_, O_WRONLY | O_APPEND, created, error_number);
  if (!fresh.valid()) return;
  if (created) (void)fchmod(fresh.get(), file.st_mode & 0777);
  file_ = std::move(fresh);
}

}  // namespace Quoventa::Platform
