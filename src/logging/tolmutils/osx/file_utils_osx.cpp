// Default log locations and program paths over the platform layer.
#include "logging/tolmutils/osx/file_utils.h"

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem.hpp>
#include <optional>

#include "platform/console_user.h"
#include "platform/platform_root.h"
#include "platform/user_identity.h"

namespace Quoventa::TolmUtils {
namespace {

namespace fs = boost::filesystem;

constexpr char kMakerFolder[] = "Quoventa";

// Like path standardization: "." and ".." resolved as text, no trailing slash.
std::string Standardized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.size() > 1 && text.back() == '.' && text[text.size() - 2] == '/') text.pop_back();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The bundle that holds the executable: X.app for X.app/Contents/MacOS/exe,
// otherwise the executable's own folder.
fs::path BundlePath(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  const fs::path contents = folder.parent_path();
  const fs::path bundle = contents.parent_path();
  if (folder.filename() == "MacOS" && contents.filename() == "Contents" &&
      bundle.extension() == ".app") {
    return bundle;
  }
  return folder;
}

std::string LogsUnder(std::string base) {
  if (base.empty()) return base;
  for (const char* part : {"Library", "Logs", kMakerFolder}) FileUtils::AppendPath(base, part);
  return base;
}

}  // namespace

std::string FileUtils::GetProgramFilesPath() {
  return Quoventa::Platform::SystemPath("/Applications");
}

std::string FileUtils::GetAppPath() {
  // Throws when the program's own location cannot be found, as nothing of the
  // log set-up can work without it.
  const fs::path executable = boost::dll::program_location();
  const std::string bundle = Standardized(BundlePath(executable));
  if (Standardized(executable.parent_path()) == bundle) return executable.string();
  return bundle;
}

std::string FileUtils::GetAppParentPath() { return fs::path(GetAppPath()).parent_path().string(); }

std::string FileUtils::GetDefaultLogLocation() {
  using namespace Quoventa::Platform;
  const std::optional<ConsoleUser> console = CurrentConsoleUser();
  if (console && console->id != EffectiveUserId()) {
    // When the switch is refused (a process that is not root) this is the
    // process's own user location.
    const ScopedEffectiveUser as_console_user(console->id);
    return GetUserDefaultLogLocation();
  }
  return RealUserId() != 0 ? GetUserDefaultLogLocation() : GetRootDefaultLogLocation();
}

std::string FileUtils::GetUserDefaultLogLocation() {
  using namespace Quoventa::Platform;
  return LogsUnder(HomeFolderOf(EffectiveUserId()));
}

std::string FileUtils::GetRootDefaultLogLocation() {
  std::string location = "/Library";
  AppendPath(location, "Logs");
  AppendPath(location, kMakerFolder);
  return Quoventa::Platform::SystemPath(location);
}

bool FileUtils::AppendPath(std::string& path, const std::string& component) {
  if (path.empty() || component.empty()) return false;
  const size_t first = component.find_first_not_of('/');
  if (path.back() != '/') path += '/';
  if (first != std::string::npos) path += component.substr(first);
  return true;
}

bool FileUtils::CreateDirectoryAtPath(const std::string& path) {
  boost::system::error_code error;
  fs::create_directories(path, error);
  return !error;
}

bool FileUtils::PathExists(const std::string& path) {
  boost::system::error_code error;
  return fs::exists(path, error);
}

bool FileUtils::GetParentDirectory(std::string& path) {
  if (path.empty()) return false;
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    path = ".";
    return true;
  }
  text.erase(slash);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  path = text.empty() ? "/" : text;
  return true;
}

}  // namespace Quoventa::TolmUtils
