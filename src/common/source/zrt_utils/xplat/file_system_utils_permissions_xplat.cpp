// FileSystemUtil: reading permission bits, opening them up on one entry or a
// tree, and the create-or-validate step of shared folders. Every change acts on
// the entry itself: a link is never followed, and walks never enter one.
#include <boost/filesystem/operations.hpp>
#include <cerrno>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_system_utils_copy_internal.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "platform/file_permissions.h"

namespace Quoventa::ZRTUtils {

namespace fs = boost::filesystem;
using namespace FileSystemInternal;

namespace {

constexpr const char* kExceptionOccurred = "Exception occurred:";

enum class Change { kSet, kAdd };

// Sets or adds mode bits on the entry at `path` itself; a link there (also one
// swapped in meanwhile) is refused. Throws filesystem_error.
void ChangeMode(const fs::path& path, unsigned bits, Change change) {
  const boost::system::error_code error = change == Change::kSet
                                              ? Platform::SetPermissionBitsNoFollow(path.native(), bits)
                                              : Platform::AddPermissionBitsNoFollow(path.native(), bits);
  if (error) throw fs::filesystem_error("boost::filesystem::permissions", path, error);
}

// A walk must not start through a link: it would change what the link points at.
void RefuseLink(const fs::path& path) {
  if (fs::symlink_status(path).type() == fs::symlink_file) {
    throw fs::filesystem_error("boost::filesystem::permissions", path,
                               boost::system::error_code(ELOOP, boost::system::system_category()));
  }
}

// Calls visit(path, type) for every entry below the folder `root`, with the
// entry's own type; links are reported, never entered. Throws filesystem_error.
template <typename Visit>
void WalkBelow(const fs::path& root, Visit visit) {
  for (fs::recursive_directory_iterator entry(root), end; entry != end; ++entry) {
    visit(entry->path(), entry->symlink_status().type());
  }
}

}  // namespace

std::unordered_map<int, bool> FileSystemUtil::GetPermissionsForFile(const std::string& path, const std::string& tag) {
  std::unordered_map<int, bool> table;
  for (int mask : {0777, 0200, 0400, 0100, 0700, 020, 040, 010, 070, 02, 04, 01, 07}) table[mask] = false;
  try {
    const fs::file_status status = fs::status(ToPath(path));
    if (status.type() == fs::file_not_found || status.type() == fs::status_error) return {};
    const int mode = static_cast<int>(status.permissions());
    for (auto& [mask, set] : table) set = (mode & mask) == mask;
    return table;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
    return {};
  }
}

ZRTStatus FileSystemUtil::SetUserPermission(const std::string& path, const std::string& tag) {
  try {
    const fs::path root = ToPath(path);
    ChangeMode(root, 0777, Change::kSet);
    if (fs::symlink_status(root).type() == fs::directory_file) {
      WalkBelow(root, [](const fs::path& entry, fs::file_type type) {
        if (type != fs::symlink_file) ChangeMode(entry, 0777, Change::kSet);
      });
    }
    return ZRT_STATUS_SUCCESS;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
    return ZRT_STATUS_FILE_NOT_FOUND;
  }
}

ZRTStatus FileSystemUtil::SetUserReadWritePermissionsHelper(const fs::path& path, const std::string& tag) {
  try {
    const bool folder = fs::symlink_status(path).type() == fs::directory_file;
    ChangeMode(path, folder ? 0755 : 0644, Change::kAdd);
    return ZRT_STATUS_SUCCESS;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
    return ZRT_STATUS_FAILED;
  }
}

ZRTStatus FileSystemUtil::SetUserReadWritePermissions(const std::string& path, const bool& recursive,
                                                      const std::string& tag) {
  try {
    const fs::path root = ToPath(path);
    if (recursive && fs::symlink_status(root).type() == fs::directory_file) {
      WalkBelow(root, [&](const fs::path& entry, fs::file_type type) {
        if (type != fs::symlink_file) static_cast<void>(SetUserReadWritePermissionsHelper(entry, tag));
      });
    } else {
      static_cast<void>(SetUserReadWritePermissionsHelper(root, tag));
    }
    return ZRT_STATUS_SUCCESS;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
    return ZRT_STATUS_FAILED;
  }
}

ZRTStatus FileSystemUtil::SetFileReadWritePermissionsForAll(const std::string& path, const std::string& tag) {
  if (!IsFileExists(path, "")) return ZRT_STATUS_SUCCESS;
  try {
    ChangeMode(ToPath(path), 0666, Change::kAdd);
    return ZRT_STATUS_SUCCESS;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
    return ZRT_STATUS_FAILED;
  }
}

ZRTStatus FileSystemUtil::SetPathReadWritePermissionsForAll(const std::string& path, const std::string& /*tag*/) {
  try {
    const fs::path root = ToPath(path);
    RefuseLink(root);
    WalkBelow(root, [](const fs::path& entry, fs::file_type type) {
      if (type == fs::directory_file) {
        ChangeMode(entry, 0755, Change::kAdd);
      } else if (type != fs::symlink_file) {
        static_cast<void>(SetFileReadWritePermissionsForAll(entry.string(), ""));
      }
    });
    ChangeMode(root, 0755, Change::kAdd);
    return ZRT_STATUS_SUCCESS;
  } catch (const std::exception& e) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), "Failed to set permissions for path recursively:", path,
                      "Error:", std::string(e.what()));
    return ZRT_STATUS_FAILED;
  }
}

bool FileSystemUtil::CreateOrValidateFolderPermissions(const fs::path& folder, const std::string& tag) {
  if (!IsFileExists(folder, "")) {
    LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "creating folder", folder.string());
    return CreateFolder(folder, "");
  }
  return ValidateR_W_EFolderPermissions(folder, "");
}

bool FileSystemUtil::ValidateR_W_EFolderPermissions(const fs::path& folder, const std::string& tag) {
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "Validating permissions of directory:", folder.string());
  EntryInfo info;
  boost::system::error_code error;
  // The entry itself: a link, even to a good folder, is not accepted.
  if (!Inspect(folder, false, info, error)) {
    if (error.value() != ENOENT && error.value() != ENOTDIR) {
      LogCaught(__func__, tag, kExceptionOccurred, fs::filesystem_error("boost::filesystem::status", folder, error));
      return false;
    }
    info.type = fs::file_not_found;
  }
  if (info.type != fs::directory_file) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "The given path is not a directory.");
    return false;
  }
  const bool execute = (info.mode & 0100) != 0;
  const bool read = (info.mode & 0400) != 0;
  const bool write = (info.mode & 0200) != 0;
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "Execute permission: ", execute);
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "Read permission:", read);
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "Write permission: ", write);
  // The owner bits speak for the owner only: a folder another user made (and
  // could change or empty at any time) is never taken for ours.
  if (!info.ownedByUs) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "The given path is not owned by the current user:",
                      folder.string());
    return false;
  }
  return execute && read && write;
}

ZRTStatus FileSystemUtil::CreateAndSetUserPermissionForDir(std::string& path) {
  if (!CreateCompletePath(ToPath(path), "")) return ZRT_STATUS_FAILED;
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), "directoryPath:", path, "is created/present");
  return SetUserPermission(path, "");
}

}  // namespace Quoventa::ZRTUtils
