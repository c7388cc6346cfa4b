// LogUtils: per-package log folders.
#include "common/source/zrt_utils/xplat/package_log_utils.h"

#include <boost/filesystem/path.hpp>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_system_utils_copy_internal.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "common/source/zrt_utils/xplat/string_utils.h"
#include "platform/file_permissions.h"

namespace Quoventa::ZRTUtils::LogUtils {

bool GetPackageLogDirectory(const QvIMConst::PackageInfo& package, const std::string& baseFolder,
                            std::string& logFolder) {
  // Fields 1 and 3 are read below, so anything shorter than four is refused first.
  if (package.size() < 4) return false;
  std::string name = package[1];
  StringUtils::ReplaceString(name, QvConst::kOSSpace, QvConst::kOSUnderScore, "");
  name = FileSystemInternal::SanitizedName(name);
  const std::string suffix = FileSystemInternal::SanitizedName(package[3]);
  // The suffix is added only when it is not empty and not found anywhere in the name. Example:
  // "Tool_2.0" already holds "2.0" and stays as it is.
  const std::string leaf = suffix.empty() || name.find(suffix) != std::string::npos ? name : name + "_" + suffix;
  // A leaf of "", "." or ".." would name baseFolder itself or its parent.
  if (!FileSystemInternal::IsUsableName(leaf)) return false;

  const boost::filesystem::path folder = boost::filesystem::path(baseFolder) / leaf;
  // An existing entry keeps its mode; only a folder made here is opened up.
  if (!FileSystemUtil::IsFileExists(folder)) {
    if (!FileSystemUtil::CreateCompletePath(folder)) return false;
    // Opened up on the folder itself, never on what a link put there points at.
    if (Platform::SetPermissionBitsNoFollow(folder.native(), 0777)) return false;
  }
  logFolder = folder.string();
  return true;
}

}  // namespace Quoventa::ZRTUtils::LogUtils
