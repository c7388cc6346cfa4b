// The logging library's own path functions: where the program lies, where the
// maker's components write their logs by default, and plain path helpers. Not
// the utility library's Quoventa::ZRTUtils::FileUtils.
#pragma once

#include <string>

namespace Quoventa::TolmUtils {

class FileUtils {
 public:
  FileUtils() = delete;

  // The applications folder of the machine, "/Applications" (under the
  // platform root when the test hooks move it).
  static std::string GetProgramFilesPath();

  // The running program: its executable for a plain executable, its ".app"
  // folder when it runs inside an application bundle.
  //
  // Example: /x/Tool ⇒ /x/Tool; /x/Tool.app/Contents/MacOS/Tool ⇒ /x/Tool.app.
  static std::string GetAppPath();
  // GetAppPath without its last component: /x in both examples above.
  static std::string GetAppParentPath();

  // Where the maker's components log by default. A root process while a user
  // is logged in on the console gets that user's location (worked out with the
  // effective user id switched to the user for the moment); otherwise a process
  // whose real user is not root gets its own user location and root gets
  // GetRootDefaultLogLocation.
  static std::string GetDefaultLogLocation();
  // The effective user's home folder (password database) followed by
  // "/Library/Logs/Quoventa"; empty when the user has no home folder.
  static std::string GetUserDefaultLogLocation();
  // "/Library/Logs/Quoventa" (under the platform root when the test hooks move it).
  static std::string GetRootDefaultLogLocation();

  // Appends `component` after one "/" (none added when `path` already ends
  // with one), without the component's leading slashes. False, and `path`
  // unchanged, when either is empty.
  //
  // Example: "a/" + "/b" ⇒ "a/b"; "a" + "///" ⇒ "a/"; "" + "b" ⇒ false.
  static bool AppendPath(std::string& path, const std::string& component);

  // Creates the folder and every missing folder above it; an existing folder
  // counts as success.
  [[nodiscard]] static bool CreateDirectoryAtPath(const std::string& path);

  // True when a file or a folder exists at the path (links are followed).
  static bool PathExists(const std::string& path);

  // Replaces `path` by its parent folder as POSIX dirname gives it. False, and
  // `path` unchanged, when it is empty.
  //
  // Example: "/a/b/c.log" ⇒ "/a/b"; "c.log" ⇒ "."; "/" ⇒ "/".
  static bool GetParentDirectory(std::string& path);
};

}  // namespace Quoventa::TolmUtils
