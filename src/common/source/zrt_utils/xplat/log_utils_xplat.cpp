// The log channel's process-wide callback.
#include "common/source/zrt_utils/xplat/log_utils.h"

namespace Quoventa::ZRTUtils::LogUtils {

LogMessageCallbackFn kLogMessageCallbackFn;

void SetupLog(const std::string& /*name*/, const LogMessageCallbackFn& callback) {
  kLogMessageCallbackFn = callback;
}

}  // namespace Quoventa::ZRTUtils::LogUtils
