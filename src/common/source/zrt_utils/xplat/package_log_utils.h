// LogUtils: the log folder of one package under a base log folder.
#pragma once

#include <string>
#include <vector>

namespace QvIMConst {

// A package record: at least four fields. The second is the package's name,
// the fourth a text that tells its log folder apart (a version, say).
using PackageInfo = std::vector<std::string>;

}  // namespace QvIMConst

namespace Quoventa::ZRTUtils::LogUtils {

// Finds or makes baseFolder/<name>[_<fourth field>] and writes its text to
// `logFolder`. The name has its blanks turned into "_"; both name parts keep
// only ASCII letters, digits, "-", "_" and ".", so the folder always lies
// directly inside `baseFolder`. The fourth field is left out when it is empty
// or already part of the name. An existing entry of that name is taken as it
// is; a new chain of folders is made and its last folder set to mode 0777.
// False, with `logFolder` unchanged, for a record of fewer than four fields, a
// name that sanitizes to "", "." or "..", or a folder that cannot be made.
// Writes no log line of its own.
//
// Example: {"", "My App", "", "2.0"} under "/logs" ⇒ "/logs/My_App_2.0";
//          {"", "Tool 2.0", "", "2.0"} ⇒ "/logs/Tool_2.0"; {"", "../x", "", ""} ⇒ "/logs/..x".
[[nodiscard]] bool GetPackageLogDirectory(const QvIMConst::PackageInfo& package, const std::string& baseFolder,
                                          std::string& logFolder);

}  // namespace Quoventa::ZRTUtils::LogUtils
