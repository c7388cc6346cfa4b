// FileUtils: application bundles, running applications, property lists and
// the installer service's log folder.
//
// FileSearch is the first virtual operation of FileUtils, so this file also
// holds the class's virtual table.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <exception>
#include <locale>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/process_utils_table.h"
#include "platform/bundle.h"
#include "platform/console_user.h"
#include "platform/platform_root.h"
#include "platform/process_table.h"
#include "platform/property_list.h"
#include "platform/user_identity.h"

namespace Quoventa::ZRTUtils {
namespace {

namespace Platform = Quoventa::Platform;
using UtilsLogStatementManager::LogStatement;

constexpr const char* kShortVersionKey = "CFBundleShortVersionString";

// Lowers both strings character by character under the default locale; strings of different
// lengths fail at once. Example: ".App" and ".app" match, ".ap" and ".app" do not.
bool EqualsIgnoringCase(const std::string& first, const std::string& second) {
  if (first.size() != second.size()) return false;
  const std::locale locale;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (std::tolower(first[i], locale) != std::tolower(second[i], locale)) return false;
  }
  return true;
}

// Home/Library/Logs/Quoventa/JORV for the effective user; empty without a home.
std::string GetUserDefaultLogLocation() {
  // The home comes from the effective user id, so the temporary user switch in GetLogLocation
  // changes which home is read.
  const std::string home = Platform::HomeFolderOf(Platform::EffectiveUserId());
  if (home.empty()) return std::string();
  return (boost::filesystem::path(home) / "Library" / "Logs" / "Quoventa" / "JORV").string();
}

// /Library/Logs/Quoventa/JORV.
std::string GetRootDefaultLogLocation() {
  return (boost::filesystem::path(Platform::SystemPath("/Library")) / "Logs" / "Quoventa" / "JORV")
      .string();
}

}  // namespace

// A version is given only for a path that exists and ends in ".app" in any letter case; every
// other path logs a Warn line and returns false.
bool FileUtils::FileSearch(const std::string& path, std::string& version, const std::string& tag) {
  const std::string prefix = LogStatement("[", __func__, "]");
  if (!FileSystemUtil::IsFileExists(path, tag)) {
    LogUtils::Logging(LOGLEVEL_WARN, prefix, tag, "File path:", path, "doesn't exist");
    return false;
  }
  // extension() keeps the leading dot and looks only at the last one: "Tool.App" gives ".App",
  // which passes the check.
  const std::string extension = boost::filesystem::path(path).extension().string();
  if (EqualsIgnoringCase(extension, ".app")) {
    return GetAppFileVersion(path, version, tag) == ZRT_STATUS_SUCCESS;
  }
  LogUtils::Logging(LOGLEVEL_WARN, prefix, tag, "File extension:", extension,
                    "is not of type APP(.app)");
  return false;
}

ZRTStatus FileUtils::GetAppFileVersion(const std::string& appPath, std::string& version,
                                       const std::string& tag) {
  boost::filesystem::path plist(appPath);
  plist /= "/Contents/Info.plist";
  // A missing Info.plist or one that cannot be loaded fails without a log line; only a missing or
  // non-string key is logged.
  if (!FileSystemUtil::IsFileExists(plist, tag)) return ZRT_STATUS_FAILED;
  Platform::PlistDictionary info;
  if (Platform::PlistDictionary::Load(plist.string(), info) != Platform::PlistStatus::kOk) {
    return ZRT_STATUS_FAILED;
  }
  // A value that is not a string counts as absent.
  std::string value;
  if (info.GetString(kShortVersionKey, value) != Platform::PlistStatus::kOk) {
    LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", __func__, "]"), tag,
                      "Unable to read the key - CFBundleShortVersionString from App(", appPath,
                      ") info.plist");
    return ZRT_STATUS_FAILED;
  }
  version = value;
  return ZRT_STATUS_SUCCESS;
}

// Both a thrown error and a reported failure give an empty string, so callers tell failure by the
// empty result.
std::string FileUtils::GetAppPackageExecutablePath(const std::string& bundlePath,
                                                   const std::string& /*tag*/) {
  try {
    std::string executable;
    if (Platform::Bundle::ExecutablePath(bundlePath, executable)) return executable;
  } catch (const std::exception&) {
  }
  return std::string();
}

// Returns bundle identifiers of processes that are in the platform's process table and also in the
// active-process set, in the table's order; processes without an identifier are skipped, and a
// failed table read gives an empty list.
std::vector<std::string> FileUtils::GetRunningAppBundleIdentifiersList(const std::string& /*tag*/) {
  std::vector<std::string> identifiers;
  std::vector<int> pids;
  std::string error;
  if (!Platform::ProcessTable::ListProcessIds(pids, error)) return identifiers;
  // The active set is read once, before the loop; each pid is cast to unsigned to match the set's
  // element type.
  const std::unordered_set<unsigned int> active = ProcessUtils::GetActiveProcessesPidList("");
  for (const int pid : pids) {
    std::string identifier;
    if (active.count(static_cast<unsigned int>(pid)) != 0 &&
        Platform::ProcessTable::BundleIdentifier(pid, identifier)) {
      identifiers.push_back(identifier);
    }
  }
  return identifiers;
}

bool FileUtils::GetPlistFileData(const std::string& plistPath, const std::string& key,
                                 std::string& value, const std::string& /*tag*/) {
  return Platform::ReadPlistString(plistPath, key, value) == Platform::PlistStatus::kOk;
}

bool FileUtils::RemovePlistFile(const std::string& plistPath) {
  struct stat st {};
  // lstat looks at a link itself, not its target; ENOENT or ENOTDIR mean nothing lies at the path,
  // which counts as removed; any other lstat error is a failure.
  if (lstat(plistPath.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  // A property list is one file: a folder at the path is refused rather than
  // removed with everything in it. A link is removed, never its target.
  if (S_ISDIR(st.st_mode)) return false;
  return unlink(plistPath.c_str()) == 0;
}

// Loads the list, sets the one key as a string and saves it back, creating the file and its
// folders when missing; any exception gives false.
bool FileUtils::UpdatePlistByKey(const std::string& plistPath, const std::string& key,
                                 const std::string& value, const std::string& tag) {
  try {
    Platform::PlistDictionary list;
    switch (Platform::PlistDictionary::Load(plistPath, list)) {
      case Platform::PlistStatus::kOk:
      // A missing file is not an error: the key goes into the list as constructed, and a new file
      // is saved.
      case Platform::PlistStatus::kMissingFile:
        break;
      default:
        // Never replace a file that is not a readable property list.
        return false;
    }
    // Folders are created only when the path has a parent part that is not yet a folder; a bare
    // file name is saved relative to the current directory.
    const boost::filesystem::path folder = boost::filesystem::path(plistPath).parent_path();
    if (!folder.empty() && !FileSystemUtil::IsDirectory(folder, tag) &&
        !FileSystemUtil::CreateCompletePath(folder, tag)) {
      return false;
    }
    list.SetString(key, value);
    // The file is always saved as XML, whatever format it had when loaded.
    return list.Save(plistPath, Platform::PlistFormat::kXml);
  } catch (const std::exception&) {
    return false;
  }
}

// When a console user is logged in and differs from the effective user, that user's home folder is
// read while acting as that user; otherwise a real root user gets the system folder and anyone
// else gets a home folder.
std::string FileUtils::GetLogLocation(const std::string& /*tag*/) {
  const auto console = Platform::CurrentConsoleUser();
  if (console && console->id != Platform::EffectiveUserId()) {
    std::string location;
    {
      // The inner block ends the switch to the console user before the location is returned.
      const Platform::ScopedEffectiveUser asConsoleUser(console->id);
      location = GetUserDefaultLogLocation();
    }
    return location;
  }
  // Root is judged by the real user id, while GetUserDefaultLogLocation takes the home of the
  // effective user.
  return Platform::RealUserId() == 0 ? GetRootDefaultLogLocation() : GetUserDefaultLogLocation();
}

}  // namespace Quoventa::ZRTUtils
