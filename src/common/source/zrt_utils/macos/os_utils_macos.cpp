// OSUtils: the OS version and the user's locale, as the platform reports them.
#include <algorithm>

#include "common/source/zrt_utils/xplat/os_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "platform/os_info.h"

namespace Quoventa::ZRTUtils::OSUtils {

// Example: version 14.2.1 gives "14.2.1"; with no version reported the result is kEmptyString.
std::string GetOSVersion(const std::string& /*tag*/) {
  const auto version = Platform::OperatingSystemVersion();
  if (!version) return QvConst::kEmptyString;
  return std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
         std::to_string(version->patch);
}

std::string GetLocale(const std::string& /*tag*/) {
  const auto preference = Platform::LocalePreference();
  if (!preference) return std::string();
  const auto latin1 = Platform::Utf8ToLatin1(*preference);
  // No preference gives an empty string, but a preference that cannot be turned into Latin-1 gives
  // "en-US".
  if (!latin1) return "en-US";
  // The text is cut at the first NUL, then underscores become hyphens: "en_GB" gives "en-GB".
  std::string locale = latin1->substr(0, latin1->find('\0'));
  std::replace(locale.begin(), locale.end(), '_', '-');
  return locale;
}

}  // namespace Quoventa::ZRTUtils::OSUtils
