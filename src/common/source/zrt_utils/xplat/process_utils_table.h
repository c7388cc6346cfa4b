// ProcessUtils: the process table, liveness, termination and the privilege
// questions about the current process.
#pragma once

#include <string>

namespace Quoventa::ZRTUtils::ProcessUtils {

// True exactly when the effective user id of this process is 0.
bool IsCurrentProcessRunningAsRoot(const std::string& tag = std::string());

}  // namespace Quoventa::ZRTUtils::ProcessUtils
