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
#include <mutex>
#include <thread>
#include <vector>

#include "platform/no_follow_files.h"
#include "qv_build_settings.h"

namespace Quoventa::Platform {
namespace {

namespace NoFollow = NoFollowFiles;

constexpr char kLockSuffix[] = ".lock";
constexpr mode_t kNewFileMode = 0666;
constexpr size_t kGatherLimit = 8192;
// How many numbers beyond max_backups a roll looks at for free backup names
// when something else holds some of the first ones.
constexpr int kMostNumbersPassedOver = 1000;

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

// The log file `name` in `folder`, opened as by OpenOrCreate; a file created
// here (by a roll, or by a writer that finds the name free while another
// process rolls) gets `mode`, the mode of the file whose lines it takes over.
ScopedFd OpenLogNamed(int folder, const std::string& name, mode_t mode) {
  bool created = false;
  int error_number = 0;
  ScopedFd fd = OpenOrCreate(folder, name, O_WRONLY | O_APPEND, created, error_number);
  if (fd.valid() && created) (void)fchmod(fd.get(), mode & 0777);
  return fd;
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

// Under the test hooks, a test may hold a roll at the moment the log has been
// renamed and its name is free: QV_TEST_LOG_ROLL_PAUSE names a FIFO that is
// opened and read here until the test writes to it. Only the first roll after
// the variable names a FIFO not paused at before is held, so the rolls that
// follow run on; the variable is read at every roll, since one test process
// runs many tests, each with a FIFO of its own, and rolls before any is named.
void PauseForTestAfterRename() {
#if QV_TEST_HOOKS
  const char* fifo = std::getenv("QV_TEST_LOG_ROLL_PAUSE");
  if (fifo == nullptr || fifo[0] == '\0') return;
  static std::mutex paused_lock;
  static std::string paused_at;
  {
    const std::lock_guard<std::mutex> hold(paused_lock);
    if (paused_at == fifo) return;
    paused_at = fifo;
  }
  ScopedFd pause(RetryOnEintr([&] { return open(fifo, O_RDONLY | O_CLOEXEC); }));
  char byte = 0;
  if (pause.valid()) (void)RetryOnEintr([&] { return read(pause.get(), &byte, 1); });
#endif
}

std::string Backup(const std::string& name, int number) {
  return name + "." + std::to_string(number);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the entry `st` at a backup name is a backup this roll may move or
// remove: a regular file with one name that the user acting here owns (in
// another user's folder, that user), and not `rolled`, the log being rolled.
// Whatever else lies there (a folder, a link, a device, a second name of some
// file, another user's file) stays where it is, untouched.
bool IsOwnBackup(const struct stat& st, const struct stat& rolled) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
         !SameFile(st, rolled);
}

// The backup numbers of a roll of `rolled`, newest first: the first
// `max_backups` numbers from 1 whose name is free or holds an own backup.
// Numbers held by anything else are passed over, so a planted entry does not
// stop the roll; only a free or own one beyond kMostNumbersPassedOver does.
std::vector<int> BackupNumbers(int folder, const std::string& name, int max_backups,
                               const struct stat& rolled) {
  std::vector<int> numbers;
  const int last = max_backups + kMostNumbersPassedOver;
  for (int number = 1; static_cast<int>(numbers.size()) < max_backups && number <= last;
       ++number) {
    struct stat st {};
    if (fstatat(folder, Backup(name, number).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
            ? IsOwnBackup(st, rolled)
            : errno == ENOENT) {
      numbers.push_back(number);
    }
  }
  return numbers;
}

// Moves the backup `from` to `to` (`to` empty: removes it) when it is an own
// backup when looked at just before: something may have been planted at a
// number that was free, or another process's roll may have moved another file
// there, since the numbers were chosen.
void MoveOwnBackup(int folder, const std::string& from, const std::string& to,
                   const struct stat& rolled) {
  struct stat st {};
  if (fstatat(folder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnBackup(st, rolled)) {
    return;
  }
  if (to.empty()) {
    (void)unlinkat(folder, from.c_str(), 0);
  } else {
    // No rename replaces an existing entry, whatever appeared meanwhile.
    (void)RenameNoReplace(folder, from, to);
  }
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
  if (!FileIsAtItsName()) Reopen();
  // A roll is made when it is due, with the lock or without it (a lock that
  // anybody who may read the lock file can hold must not stop it), at most
  // once a line. A writer that could not get the lock waits until the file is
  // half again as large as the limit: until then the writers that have the
  // lock roll it, and a second roll racing theirs would push a backup out
  // early.
  const std::uint64_t due = locked || !options_.use_lock_file
                                ? options_.max_size
                                : options_.max_size + options_.max_size / 2;
  bool may_roll = options_.max_size > 0;
  if (may_roll && Size() > due) {
    Roll();
    may_roll = false;
  }
  const bool ok = WriteWhole(text, error);
  if (ok && may_roll && Size() > due) Roll();
  if (locked) Unlock();
  return ok;
}

// After a short write (a full disk) the file is cut back to where the text
// began, so that the next line starts a line of its own instead of continuing
// a torn one. Only when the text lies in one piece at the end of the file:
// under the lock nobody who takes it appends meanwhile, and without it a line
// another process appended after the torn piece is left alone.
bool LogFile::WriteWhole(const std::string& text, std::string& error) {
  size_t written = 0;
  off_t begin = -1;
  off_t end = -1;
  bool in_one_piece = true;
  while (written < text.size()) {
    const ssize_t n = RetryOnEintr(
        [&] { return write(file_.get(), text.data() + written, text.size() - written); });
    if (n <= 0) {
      error = Failure("cannot write to", path_, n < 0 ? errno : EIO);
      struct stat st {};
      if (written > 0 && in_one_piece && fstat(file_.get(), &st) == 0 && st.st_size == end) {
        (void)RetryOnEintr([&] { return ftruncate(file_.get(), begin); });
      }
      return false;
    }
    written += static_cast<size_t>(n);
    // With O_APPEND the offset is the end of what was just written.
    const off_t at = lseek(file_.get(), 0, SEEK_CUR);
    if (at < 0 || (begin >= 0 && at - n != end)) in_one_piece = false;
    if (begin < 0) begin = at - n;
    end = at;
  }
  return true;
}

// Each line waits for the lock on its own. After a time-out the next line
// waits half as long, down to a single try, and a line that gets the lock
// restores the whole wait: ordinary contention never leaves lines unlocked for
// long, and a lock held for good does not slow every line down.
bool LogFile::Lock() {
  if (!lock_.valid()) return false;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  // The lock other writers of this log take (a record lock on the whole lock
  // file), held by this open file rather than by the process.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms_);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (fcntl(lock_.get(), F_OFD_SETLK, &range) == 0) {
      lock_wait_ms_ = kLockWaitMs;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  lock_wait_ms_ /= 2;
  if (!said_unlocked_) {
    said_unlocked_ = true;
    std::fprintf(stderr,
                 "log: %s%s is held by another process; a line that cannot get it in time is "
                 "written without it\n",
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
  struct stat held {};
  if (fstat(file_.get(), &held) != 0) return;
  const NoFollow::ScopedFolderOwner as_owner(folder_.get());
  if (!as_owner.ok()) return;
  ScopedFd fresh = OpenLogNamed(folder_.get(), name_, held.st_mode);
  // Nothing safe has the name: the lines stay in the file already open.
  if (fresh.valid()) file_ = std::move(fresh);
}

std::uint64_t LogFile::Size() const {
  struct stat st {};
  if (fstat(file_.get(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void LogFile::Roll() {
  // Only the file this process writes to is rolled, and only while it has the
  // log's name: a file that another process has rolled meanwhile is not rolled
  // again, and whatever else has the name is left where it is.
  if (!FileIsAtItsName()) return;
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
  const std::vector<int> numbers = BackupNumbers(dir, name_, options_.max_backups, file);
  if (numbers.empty()) return;
  MoveOwnBackup(dir, Backup(name_, numbers.back()), "", file);
  for (size_t i = numbers.size() - 1; i >= 1; --i) {
    MoveOwnBackup(dir, Backup(name_, numbers[i - 1]), Backup(name_, numbers[i]), file);
  }
  if (!RenameNoReplace(dir, name_, Backup(name_, numbers.front()))) return;
  PauseForTestAfterRename();
  // The open file is a backup now; a new file takes the name. When something
  // else took the name meanwhile and it is not a safe file, the lines go on
  // into the backup.
  ScopedFd fresh = OpenLogNamed(dir, name_, file.st_mode);
  if (fresh.valid()) file_ = std::move(fresh);
}

}  // namespace Quoventa::Platform
