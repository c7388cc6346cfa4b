// FileSystemUtil: reading permission bits, opening them up on one entry or a
// tree, and the create-or-validate step of shared folders. Every change acts on
// the entry itself: a link is never followed, and walks never enter one.
#include <boost/filesystem/operations.hpp>
#include <cerrno>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_system_utils_copy_internal.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "platform/file_permissions.h"
#include "platform/held_folder.h"
#include "platform/tree_walk.h"
#include "platform/user_identity.h"

namespace Quoventa::ZRTUtils {

namespace fs = boost::filesystem;
using namespace FileSystemInternal;

namespace {

constexpr const char* kExceptionOccurred = "Exception occurred:";

// Adds mode bits to the entry at `path` itself; a link there (also one swapped
// in meanwhile) is refused. Throws filesystem_error.
void AddMode(const fs::path& path, unsigned bits) {
  const boost::system::error_code error = Platform::AddPermissionBitsNoFollow(path.native(), bits);
  if (error) throw fs::filesystem_error("boost::filesystem::permissions", path, error);
}

namespace TreeWalk = Platform::TreeWalk;

bool ValidateFolder(const fs::path& folder, const std::string& tag, Platform::HeldFolder& held);

// Runs a walk of the tree at `root` (see Platform::TreeWalk::Walk); a failure
// of the walk or of a visit is thrown as filesystem_error.
void WalkTree(const fs::path& root, bool includeRoot, const TreeWalk::Visit& visit) {
  TreeWalk::Failure failure;
  if (!TreeWalk::Walk(root.native(), includeRoot, visit, failure)) {
    throw WalkError("boost::filesystem::permissions", failure);
  }
}

// Adds `bits` to the entry met by a walk; a failure is logged as `function`
// logs it and does not stop the walk.
void AddModeLogged(const TreeWalk::Entry& entry, unsigned bits, const char* function, const std::string& tag) {
  const std::error_code error = entry.ChangeMode(TreeWalk::ModeChange::kAdd, bits);
  if (!error) return;
  LogCaught(function, tag, kExceptionOccurred, WalkError("boost::filesystem::permissions", {error, entry.path()}));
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
    // The root first, then each entry before what lies in it, so a folder
    // opened up can then be read.
    WalkTree(ToPath(path), true, [](const TreeWalk::Entry& entry) {
      return entry.type() == TreeWalk::EntryType::kLink ? std::error_code()
                                                        : entry.ChangeMode(TreeWalk::ModeChange::kSet, 0777);
    });
    return ZRT_STATUS_SUCCESS;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
    return ZRT_STATUS_FILE_NOT_FOUND;
  }
}

ZRTStatus FileSystemUtil::SetUserReadWritePermissionsHelper(const fs::path& path, const std::string& tag) {
  try {
    // The kind is read on the entry that is changed.
    const boost::system::error_code error = Platform::AddPermissionBitsNoFollow(path.native(), 0755, 0644);
    if (error) throw fs::filesystem_error("boost::filesystem::permissions", path, error);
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
      WalkTree(root, false, [&](const TreeWalk::Entry& entry) {
        if (entry.type() != TreeWalk::EntryType::kLink) {
          const bool folder = entry.type() == TreeWalk::EntryType::kFolder;
          AddModeLogged(entry, folder ? 0755 : 0644, "SetUserReadWritePermissionsHelper", tag);
        }
        return std::error_code();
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
    AddMode(ToPath(path), 0666);
    return ZRT_STATUS_SUCCESS;
  } catch (const fs::filesystem_error& e) {
    LogCaught(__func__, tag, kExceptionOccurred, e);
    return ZRT_STATUS_FAILED;
  }
}

ZRTStatus FileSystemUtil::SetPathReadWritePermissionsForAll(const std::string& path, const std::string& /*tag*/) {
  try {
    const fs::path root = ToPath(path);
    WalkTree(root, false, [](const TreeWalk::Entry& entry) {
      switch (entry.type()) {
        case TreeWalk::EntryType::kFolder:
          return entry.ChangeMode(TreeWalk::ModeChange::kAdd, 0755);
        case TreeWalk::EntryType::kLink:
          return std::error_code();
        default:
          AddModeLogged(entry, 0666, "SetFileReadWritePermissionsForAll", "");
          return std::error_code();
      }
    });
    AddMode(root, 0755);
    return ZRT_STATUS_SUCCESS;
  } catch (const std::exception& e) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), "Failed to set permissions for path recursively:", path,
                      "Error:", std::string(e.what()));
    return ZRT_STATUS_FAILED;
  }
}

bool FileSystemUtil::CreateOrValidateFolderPermissions(const fs::path& folder, const std::string& tag) {
  Platform::HeldFolder held;
  return CreateOrValidateFolder(folder, tag, held);
}

bool FileSystemUtil::ValidateR_W_EFolderPermissions(const fs::path& folder, const std::string& tag) {
  Platform::HeldFolder held;
  return ValidateFolder(folder, tag, held);
}

bool FileSystemInternal::CreateOrValidateFolder(const fs::path& folder, const std::string& tag,
                                                Platform::HeldFolder& held) {
  if (!FileSystemUtil::IsFileExists(folder, "")) {
    LogUtils::Logging(LOGLEVEL_DEBUG, Prefix("CreateOrValidateFolderPermissions"), tag, "creating folder",
                      folder.string());
    return MakeFolder(folder, "", held);
  }
  return ValidateFolder(folder, "", held);
}

namespace {

// ValidateR_W_EFolderPermissions, with the folder it accepted held in `held`:
// the bits and the owner are read on the folder opened (in the folder that
// holds it, never through a link), which is then the one used.
bool ValidateFolder(const fs::path& folder, const std::string& tag, Platform::HeldFolder& held) {
  const char* function = "ValidateR_W_EFolderPermissions";
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(function), tag, "Validating permissions of directory:", folder.string());
  Platform::HeldFolder parent;
  std::string name;
  Platform::NoFollowFiles::Entry info;
  std::error_code error;
  // The entry itself: a link, even to a good folder, is not accepted.
  if (!parent.OpenParent(folder.native(), name, error) || !parent.OpenFolder(name, held, error) ||
      !held.InspectSelf(info, error)) {
    const bool notAFolder = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
                            error == std::errc::too_many_symbolic_link_levels;
    if (!notAFolder) {
      LogCaught(function, tag, kExceptionOccurred,
                fs::filesystem_error("boost::filesystem::status", folder, ToBoost(error)));
      return false;
    }
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, "The given path is not a directory.");
    return false;
  }
  const bool execute = (info.mode & 0100) != 0;
  const bool read = (info.mode & 0400) != 0;
  const bool write = (info.mode & 0200) != 0;
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(function), tag, "Execute permission: ", execute);
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(function), tag, "Read permission:", read);
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(function), tag, "Write permission: ", write);
  // The owner bits speak for the owner only: a folder another user made (and
  // could change or empty at any time) is never taken for ours.
  if (info.owner != Platform::EffectiveUserId()) {
    LogUtils::Logging(LOGLEVEL_WARN, Prefix(function), tag, "The given path is not owned by the current user:",
                      folder.string());
    return false;
  }
  return execute && read && write;
}

}  // namespace

ZRTStatus FileSystemUtil::CreateAndSetUserPermissionForDir(std::string& path) {
  if (!CreateCompletePath(ToPath(path), "")) return ZRT_STATUS_FAILED;
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), "directoryPath:", path, "is created/present");
  return SetUserPermission(path, "");
}

}  // namespace Quoventa::ZRTUtils
