// FileUtils: the installer service's folders and files, its cache folder, and
// the known folders that count as its own.
#include <boost/filesystem/operations.hpp>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "platform/platform_root.h"

namespace Quoventa::ZRTUtils {

namespace {

namespace fs = boost::filesystem;
using UtilsLogStatementManager::LogStatement;

// File names joined under the metadata folder and the lock folder below.
const char kJORVPlistName[] = "jorv.plist";
const char kVendraPlistName[] = "vendra.plist";
const char kInstallerLockFileName[] = "QvJORVInstaller.run.lock";

// Log prefix of the form "[function]".
std::string Prefix(const char* function) { return LogStatement("[", function, "]"); }

}  // namespace

std::string FileUtils::GetJORVInstallerLocation(const std::string& tag) {
  // Default install folder: the application support folder, then the Quoventa folder, the JORV
  // path and the version folder.
  return (fs::path(GetLibraryApplicationSupportDirectory(tag)) / QvConst::kQuoventa / QvConst::kJORVPath /
          QvConst::kJORVVersion)
      .string();
}

std::string FileUtils::GetJORVSetupDirPath(const std::string& tag) {
  return (fs::path(GetJORVInstallerLocation(tag)) / QvSetup::kSetupDir).string();
}

std::string FileUtils::GetJORVPackageSetupDirPath(const std::string& tag) {
  std::string location;
  // The property's success result is ignored. When the recorded location is not an existing
  // directory, the default setup folder under the install folder is used.
  GetJORVPackageProperty(QvConst::kLocationKey, location);
  if (FileSystemUtil::IsDirectory(location, tag)) return (fs::path(location) / QvSetup::kSetupDir).string();
  return GetJORVSetupDirPath(tag);
}

std::string FileUtils::GetJORVMetaDataLocation(const std::string& tag) {
  // Metadata lives beside, not inside, the versioned install folder. The plists, backups and QvIX
  // folders below are all built from it.
  return (fs::path(GetLibraryApplicationSupportDirectory(tag)) / QvConst::kQuoventa / QvIMConst::kJORVDirName)
      .string();
}

std::string FileUtils::GetJORVPackagePlistPath(const std::string& tag) {
  return (fs::path(GetJORVMetaDataLocation(tag)) / kJORVPlistName).string();
}

std::string FileUtils::GetVendraPackagePlistPath(const std::string& tag) {
  return (fs::path(GetJORVMetaDataLocation(tag)) / kVendraPlistName).string();
}

std::string FileUtils::GetJORVBackupsLocation(const std::string& tag) {
  return (fs::path(GetJORVMetaDataLocation(tag)) / QvIMConst::kJORVMetaDataDirName / QvIMConst::kBackups).string();
}

std::string FileUtils::GetQvIXMetaDataLocation(const std::string& tag) {
  return (fs::path(GetJORVMetaDataLocation(tag)) / QvIMConst::kJORVMetaDataDirName / QvIMConst::kJORVQvIXDirName)
      .string();
}

std::string FileUtils::GetPackageBackupLocationDir(const std::string& /*first*/, const std::string& tag) {
  // `first` is ignored, so every package shares one backup folder. GetPackageBackupLocation
  // appends the package name.
  return (fs::path(GetJORVMetaDataLocation(tag)) / QvIMConst::kIMDirName / QvIMConst::kBackups).string();
}

std::string FileUtils::GetPackageBackupLocation(const std::string& first, const std::string& name,
                                                const std::string& tag) {
  return (fs::path(GetPackageBackupLocationDir(first, tag)) / name).string();
}

std::string FileUtils::GetUsersSharedDirectory(const std::string& /*tag*/) {
  // Shared users folder from the platform's root, so it follows whatever root Platform::SystemPath
  // maps "/" to.
  return (fs::path(Platform::SystemPath("/")) / QvConst::kUsers / QvManifestConst::kShared).string();
}

std::string FileUtils::GetJORVUsersSharedDirectory(const std::string& tag) {
  return (fs::path(GetUsersSharedDirectory(tag)) / QvConst::kQuoventa / QvIMConst::kJORVDirName).string();
}

// The LMDB store has no folder of its own; it is the JORV shared folder itself.
std::string FileUtils::GetJORVLmdbLocation(const std::string& tag) { return GetJORVUsersSharedDirectory(tag); }

std::string FileUtils::GetJORVInstallerLockFileDirectory(const std::string& /*tag*/) {
  // The lock file goes in the platform's temporary folder; the tag is unused.
  return Platform::SystemPath("/tmp");
}

std::string FileUtils::GetJORVInstallerLockFilePath(const std::string& tag) {
  return (fs::path(GetJORVInstallerLockFileDirectory(tag)) / kInstallerLockFileName).string();
}

std::string FileUtils::GetJORVCacheLocation(const std::string& tag) {
  std::string cache;
  // The configured cache is taken only when the read succeeded and the path is absolute; anything
  // else falls to the default.
  if (GetJORVPackageProperty(QvConst::kJORVCacheLocation, cache) && fs::path(cache).is_absolute()) return cache;
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag,
                    "Unable to read JORVCacheLocation returning the default value");
  // Beside the install location. The cache folder is a known folder, whose
  // files skip signature checks, so it is never taken relative to the
  // current working directory: a missing or relative "Location" falls back to
  // the standard install location.
  std::string location;
  GetJORVPackageProperty(QvConst::kLocationKey, location);
  // Candidates in order: the recorded install location, then the default install location. An
  // empty or relative location is not absolute and is skipped.
  for (const fs::path& install : {fs::path(location), fs::path(GetJORVInstallerLocation(tag))}) {
    // The cache folder is a sibling of the install folder, under the same parent.
    const fs::path candidate = install.parent_path() / QvConst::kJORVCacheDirectory;
    if (install.is_absolute() && candidate.is_absolute()) return candidate.string();
  }
  // Empty when no candidate was absolute; GetJORVKnownFolders then drops it.
  return std::string();
}

std::vector<fs::path> FileUtils::GetJORVKnownFolders(const std::string& tag) {
  std::vector<fs::path> folders;
  for (const fs::path& folder :
       {fs::path(GetJORVCacheLocation(tag)), fs::path(GetLibraryApplicationSupportDirectory(tag))}) {
    // At most two folders; an empty or relative one is left out, so it can never match against the
    // working directory.
    if (!folder.empty() && folder.is_absolute()) folders.push_back(folder);
  }
  return folders;
}

bool FileUtils::IsFilePathRelativeToBasePath(const fs::path& basePath, const fs::path& filePath) {
  // A relative path would be resolved against the current working directory.
  if (!basePath.is_absolute() || !filePath.is_absolute()) return false;
  // Compared as the system resolves them, so that a link inside the base
  // that points elsewhere is judged by where it points.
  boost::system::error_code error;
  // Resolves links in the part of the path that exists and normalises the rest. A resolution error
  // refuses the match instead of guessing.
  const fs::path base = fs::weakly_canonical(basePath, error);
  if (error) return false;
  const fs::path file = fs::weakly_canonical(filePath, error);
  if (error) return false;
  // Example: base /A and file /A/b/c give "b/c", which is accepted; file /A2/x gives "../A2/x",
  // which is refused.
  const fs::path relative = file.lexically_relative(base);
  // An empty result means no relation, for example a different root. The file equal to the base
  // gives "." and counts. Any component containing two dots, such as "v1..2", is also refused.
  return !relative.empty() && relative.string().find("..") == std::string::npos;
}

bool FileUtils::IsExecutableRunningFromKnownFolders(const std::string& executablePath, const std::string& tag) {
  // A missing executable is refused before any folder is resolved.
  if (!FileSystemUtil::IsFileExists(executablePath, tag)) {
    LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "Executable path:", executablePath, "does not exist.");
    return false;
  }
  // The first known folder containing the executable decides; the order is the cache first, then
  // application support.
  for (const fs::path& folder : GetJORVKnownFolders(tag)) {
    if (IsFilePathRelativeToBasePath(folder, executablePath)) {
      LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag,
                        "Executable is running from a known folder or its subdirectory:", folder.string());
      return true;
    }
  }
  LogUtils::Logging(LOGLEVEL_DEBUG, Prefix(__func__), tag, "Executable is not running from any known folder.");
  return false;
}

}  // namespace Quoventa::ZRTUtils
