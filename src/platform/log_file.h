// Log files that several processes and users share, written only through
// descriptors this process opened safely.
//
// The folder of the log is reached once, by the walk of no_follow_files, and
// held open: a link on the way, the folder's own name included, is followed
// only where no other user could have put it or moved it there (the one rule,
// NoFollowFiles::LinkRule in no_follow_files.h), and any other link stops the
// open. The log file and its lock file are then opened relative to that folder
// without following a link, and only a regular file with a single name is
// accepted. A roll renames and creates relative to the same folder, never over
// an existing name, so nothing swapped or planted there later, nor at any
// moment of a roll, makes this process write to, empty, rename, remove or
// change the mode of another file. In a folder that another user owns, a root
// process does this work as that user, on the writing thread alone (see
// no_follow_files.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/scoped_fd.h"

namespace Quoventa::Platform {

struct LogFileOptions {
  bool append = true;            // false: the file is emptied when it is opened
  bool use_lock_file = false;    // writers serialised through the file path + ".lock"
  bool immediate_flush = true;   // false (and no lock file): lines written in blocks
  std::uint64_t max_size = 0;    // roll once the file is larger; 0: never roll
  int max_backups = 1;           // path.1 (newest) to path.N kept by a roll; at least 1
};

class LogFile {
 public:
  // How long a line waits at most for the lock file before it is written
  // without it.
  static constexpr int kLockWaitMs = 100;

  // Opens the log file `path` (created, with mode 0666 less the umask, when it
  // is missing) and, with use_lock_file, its lock file. nullptr with `error`
  // set when the log cannot be written safely; a lock file that cannot be
  // opened only leaves the lines unlocked (said once on standard error).
  static std::unique_ptr<LogFile> Open(const std::string& path, const LogFileOptions& options,
                                       std::string& error);

  // Writes what is still gathered.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends `text` at the end of the file. With a lock file, each call waits
  // for the lock at most kLockWaitMs (less after calls that could not get it)
  // and writes without it when it cannot be had; the next call tries again,
  // and standard error hears of it once. A file larger than max_size is rolled
  // first (by a call without the lock only once it is half again as large),
  // but only while it still has the log's name: the oldest backup is removed,
  // the others move up one number and the file becomes path.1. Backups are
  // path.1 (newest) to path.N; a number held by anything but a regular file
  // with one name of the user acting here (planted folders, links, other
  // users' files) is passed over and left as it is, and the roll uses the next
  // number instead. Where a roll cannot rename (a folder in which this process
  // may not) the file is kept and appended to: the size limit is exceeded,
  // nothing is lost. When only part of `text` could be written (a full disk),
  // the file is cut back to where the text began, so no torn line stays.
  // false with `error` when the text could not be written.
  [[nodiscard]] bool Append(const std::string& text, std::string& error);

  // Writes the lines gathered without immediate_flush.
  [[nodiscard]] bool Flush(std::string& error);

 private:
  LogFile(ScopedFd folder, std::string path, std::string name, const LogFileOptions& options);

  bool Write(const std::string& text, std::string& error);
  bool WriteWhole(const std::string& text, std::string& error);
  bool Lock();
  void Unlock();
  bool FileIsAtItsName() const;
  void Reopen();
  std::uint64_t Size() const;
  void Roll();

  ScopedFd folder_;
  std::string path_;
  std::string name_;
  LogFileOptions options_;
  ScopedFd file_;
  ScopedFd lock_;
  std::string gathered_;
  int lock_wait_ms_ = kLockWaitMs;
  bool said_unlocked_ = false;
};

}  // namespace Quoventa::Platform
