// ProcessUtils: the path rules of the running program, and the quoted
// executable of a command line.
#include <boost/filesystem/path.hpp>
#include <vector>

#include "common/source/zrt_utils/xplat/process_utils.h"
#include "common/source/zrt_utils/xplat/string_utils.h"

namespace Quoventa::ZRTUtils::ProcessUtils {
namespace {

constexpr char kBundleExecutableFolder[] = "/Contents/MacOS";

// "." and ".." components and repeated separators resolved as text; a ".."
// at the root stays at the root.
std::string Standardize(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  // The test is "<=" so that the piece after the last slash is read too. Examples: "/a/./b//../c"
  // gives "/a/c", "../x" keeps its "..", and "/.." gives "/".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result += parts[i];
  }
  return result;
}

}  // namespace

namespace detail {

// Trailing slashes go before and after the cut. Examples: "/a/b/" gives "/a", "/a" gives "/",
// "a//b" gives "a", and a bare "name" gives "".
std::string DeleteLastPathComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/") return trimmed;
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  std::string parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

std::string AppPathForExecutable(const std::string& executable) {
  const std::string folder = Standardize(DeleteLastPathComponent(executable));
  // sizeof counts the terminating NUL, hence the minus one. Example:
  // "/X/Tool.app/Contents/MacOS/Tool" gives "/X/Tool.app". Because the test is strict, a folder
  // that is exactly "/Contents/MacOS" is not stripped.
  const size_t suffix = sizeof(kBundleExecutableFolder) - 1;
  std::string bundle = folder;
  if (folder.size() > suffix &&
      folder.compare(folder.size() - suffix, suffix, kBundleExecutableFolder) == 0) {
    bundle = folder.substr(0, folder.size() - suffix);
  }
  // When nothing was stripped, the caller's text comes back unchanged, not standardized.
  return bundle == folder ? executable : bundle;
}

}  // namespace detail

bool IsCurrentProcessRunningFromAnApp(std::string& appName, const std::string& tag) {
  const boost::filesystem::path app(GetAppPath(tag));
  // appName is written only when the result is true.
  if (app.extension().string() != kAppSuffix) return false;
  appName = app.filename().string();
  return true;
}

std::string GetAppParentPath(const std::string& tag) {
  return detail::DeleteLastPathComponent(GetAppPath(tag));
}

std::string GetQuotedExecutable(const std::string& exe, const std::vector<std::string>& args,
                                const std::string& tag) {
  // Only an executable given without arguments is quoted; with arguments it is returned as passed.
  return args.empty() ? StringUtils::QuoteFilePath(exe, tag) : exe;
}

}  // namespace Quoventa::ZRTUtils::ProcessUtils
