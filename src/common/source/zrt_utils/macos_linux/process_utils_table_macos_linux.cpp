// ProcessUtils: the process table and the current process's privileges.
#include <unistd.h>

#include "common/source/zrt_utils/xplat/process_utils_table.h"

namespace Quoventa::ZRTUtils::ProcessUtils {

bool IsCurrentProcessRunningAsRoot(const std::string& /*tag*/) { return geteuid() == 0; }

}  // namespace Quoventa::ZRTUtils::ProcessUtils
