// FileUtils: clearing the installer service's cache folder.
#include <boost/filesystem.hpp>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/process_utils_table.h"

namespace Quoventa::ZRTUtils {

namespace {

namespace fs = boost::filesystem;
using LogUtils::Logging;
using UtilsLogStatementManager::LogStatement;

bool HasParentStep(const fs::path& path) {
  for (const fs::path& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// The resolved form of an absolute path (links resolved as far as it exists);
// empty when it cannot be resolved.
fs::path Resolved(const fs::path& path) {
  boost::system::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? fs::path() : resolved;
}

// Whether `target` may be cleared: it must be the cache folder or lie inside
// it, reached without ".." and without a link that leads out, and the cache
// folder must be neither the root folder nor the shared Application Support
// folder.
bool IsRemovableCacheTarget(const fs::path& cache, const std::string& subFolder,
                            const fs::path& target) {
  const fs::path sub(subFolder);
  if (sub.has_root_path() || HasParentStep(sub)) return false;
  if (!cache.is_absolute() || HasParentStep(cache)) return false;
  const fs::path resolved_cache = Resolved(cache);
  if (resolved_cache.empty() || resolved_cache == resolved_cache.root_path()) return false;
  const std::string shared = FileUtils::GetLibraryApplicationSupportDirectory("");
  if (!shared.empty() && resolved_cache == Resolved(shared)) return false;
  return FileUtils::IsFilePathRelativeToBasePath(cache, target);
}

}  // namespace

void FileUtils::RemoveJORVCacheLocation(const std::string& subFolder, const std::string& /*tag*/) {
  const fs::path cache(GetJORVCacheLocation(""));
  fs::path target = cache;
  if (!subFolder.empty()) target /= subFolder;
  Logging(LOGLEVEL_DEBUG, LogStatement("[", "RemoveJORVCacheLocation", "]"),
          "Removing cache folder path:", target.string());
  if (!IsRemovableCacheTarget(cache, subFolder, target)) {
    Logging(LOGLEVEL_WARN, LogStatement("[", "RemoveJORVCacheLocation", "]"),
            "Refusing to remove a folder outside the JORV cache folder:", target.string());
    return;
  }
  // Programs still running from the folder would keep files of it in use.
  (void)ProcessUtils::TerminateProcessesRunningFromDirectory(target.string(), "");
  (void)FileSystemUtil::RemoveAll(target.string(), "");
}

}  // namespace Quoventa::ZRTUtils
