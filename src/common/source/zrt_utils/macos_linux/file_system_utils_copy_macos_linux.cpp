// FileSystemUtil on POSIX: file writes in held folders that never go through a
// link planted at the path or on the way to it, and entry inspection without
// following a final link.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_system_utils_copy_internal.h"
#include "common/source/zrt_utils/xplat/log_utils.h"

namespace Quoventa::ZRTUtils {

namespace FileSystemInternal {

namespace fs = boost::filesystem;

bool WriteRegularFile(const Platform::HeldFolder& folder, const std::string& name, const std::string& data,
                      WriteMode mode, bool& openFailed, boost::system::error_code& error) {
  // Starts as true so every return before the file is open reports an open failure; callers use it
  // to tell open failures from write failures.
  openFailed = true;
  // Each WriteMode maps onto one platform access kind, and any mode other than kCreateNew or
  // kAppend truncates.
  const Platform::FileAccess access = mode == WriteMode::kCreateNew ? Platform::FileAccess::kCreateNew
                                      : mode == WriteMode::kAppend  ? Platform::FileAccess::kAppend
                                                                    : Platform::FileAccess::kTruncate;
  std::error_code failure;
  Platform::ScopedFd file = folder.OpenFile(name, access, 0666, failure);
  if (!file.valid()) {
    error = ToBoost(failure);
    return false;
  }
  openFailed = false;
  // The close result counts too: a failing CloseChecked fails the write with openFailed already
  // false.
  if (Platform::WriteAll(file.get(), data, failure) && Platform::CloseChecked(file, failure)) return true;
  error = ToBoost(failure);
  return false;
}

bool Inspect(const fs::path& path, bool followLink, EntryInfo& info, boost::system::error_code& error) {
  struct stat entry {};
  // With followLink false, lstat reports a link as symlink_file instead of its target's type.
  const int result = followLink ? ::stat(path.c_str(), &entry) : ::lstat(path.c_str(), &entry);
  if (result != 0) {
    // errno is read right after the failing call, before anything else can overwrite it.
    error = {errno, boost::system::system_category()};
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
  // Keeps the permission, setuid, setgid and sticky bits and drops the type bits, so 0100644
  // becomes 0644.
  info.mode = entry.st_mode & 07777;
  // Ownership is compared with the effective user ID, not the real one.
  info.ownedByUs = entry.st_uid == ::geteuid();
  info.changeTime = entry.st_ctime;
  info.modifyTime = entry.st_mtime;
  return true;
}

}  // namespace FileSystemInternal

ZRTStatus FileSystemUtil::CreateFileWithContentsAtPath(const std::string& path, const std::string& contents,
                                                       const bool& append, const std::string& tag) {
  using namespace FileSystemInternal;
  Platform::HeldFolder folder;
  std::string name;
  std::error_code reached;
  bool openFailed = true;
  boost::system::error_code error;
  // If OpenParent fails, WriteRegularFile never runs, so openFailed keeps its initial true and the
  // result is FILE_OPEN_FAILED. The contents always get a trailing newline, and append chooses
  // kAppend, otherwise kTruncate; kCreateNew is never used here.
  if (folder.OpenParent(ToPath(path).native(), name, reached) &&
      WriteRegularFile(folder, name, contents + "\n", append ? WriteMode::kAppend : WriteMode::kTruncate,
                       openFailed, error)) {
    return ZRT_STATUS_SUCCESS;
  }
  if (openFailed) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Unable to open file:", path);
    return ZRT_STATUS_FILE_OPEN_FAILED;
  }
  // This is reached only when the file opened but writing or closing it failed.
  LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Unable to write file:", path, error.message());
  return ZRT_STATUS_FAILED;
}

}  // namespace Quoventa::ZRTUtils
