// ProcessUtils: the machine's worker-thread cap.
#include "common/source/zrt_utils/xplat/process_utils_threads.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace Quoventa::ZRTUtils::ProcessUtils {

unsigned int GetMaxThreadCountForSystem() {
  return detail::MaxThreadCountForHardwareThreads(std::thread::hardware_concurrency());
}

namespace detail {

unsigned int MaxThreadCountForHardwareThreads(unsigned int hardwareThreads) {
  // The count is compared as a signed number, so an absurd report (2^31 or
  // more) falls to the small-machine answer rather than to the cap.
  const auto signedCount = static_cast<std::int32_t>(hardwareThreads);
  if (signedCount < 7) return 2;
  const std::int64_t half = (static_cast<std::int64_t>(signedCount) + 1) / 2;
  return static_cast<unsigned int>(std::min<std::int64_t>(half, 11) - 1);
}

}  // namespace detail

}  // namespace Quoventa::ZRTUtils::ProcessUtils
