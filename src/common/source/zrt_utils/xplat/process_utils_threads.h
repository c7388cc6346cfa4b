// ProcessUtils: how many worker threads this machine should be given.
#pragma once

namespace Quoventa::ZRTUtils::ProcessUtils {

// The thread cap for this machine, from the number of hardware threads the
// standard library reports: 2 below 7 hardware threads (also when the count
// is unknown), else half of them rounded up, less one, and at most 10.
// Example: 6 ⇒ 2; 7 or 8 ⇒ 3; 16 ⇒ 7; 21 and above ⇒ 10.
unsigned int GetMaxThreadCountForSystem();

namespace detail {

// The cap of GetMaxThreadCountForSystem for a machine with `hardwareThreads`
// hardware threads (0 when unknown). Never below 2, never above 10.
unsigned int MaxThreadCountForHardwareThreads(unsigned int hardwareThreads);

}  // namespace detail

}  // namespace Quoventa::ZRTUtils::ProcessUtils
