// OSUtils: the running OS's version, type and architecture, the user's
// locale, and whether the OS version lies inside a supported range.
//
// Stateless free functions; none writes a log line of its own. `tag` (last
// argument) is the caller's log label and has no other effect.
#pragma once

#include <string>

#include "common/source/zrt_utils/xplat/zrt_status.h"

namespace Quoventa::ZRTUtils::OSUtils {

// The OS version as major.minor.patch (the patch always present), or the
// empty text when the system gives no answer.
// Example: "10.15.7", "14.0.0".
std::string GetOSVersion(const std::string& tag = std::string());

// Always "OSTYPE_MAC", the table entry of the platform this system serves.
std::string GetOSType(const std::string& tag = std::string());

// Always the empty text: the architecture is not named.
std::string GetOSArchitecture(const std::string& tag = std::string());

// Always true.
bool Is64BitWindows(const std::string& tag = std::string());

// The user's locale with "-" between its parts; the empty text when there is
// no preference; "en-US" when the preference holds a character outside ISO
// Latin-1 (the text is then Latin-1 bytes, which for every real locale name is
// plain ASCII).
// Example: en_GB ⇒ "en-GB"; zh-Hans_CN ⇒ "zh-Hans-CN".
std::string GetLocale(const std::string& tag = std::string());

// True when `version` is not empty and holds only ASCII digits, "." and
// blanks. Example: "10.15", "1..2" and " " ⇒ true; "10.15b", "10,15" ⇒ false.
bool IsValidVersion(const std::string& version, const std::string& tag = std::string());

// Checks the OS version against a comma-separated list of excluded versions
// (pieces that fail IsValidVersion are skipped, the others trimmed) and then
// against `minVersion` (ignored when it fails IsValidVersion). Gives
// ZRT_STATUS_BAD_ARGS when the OS version is unknown,
// ZRT_STATUS_OS_VERSION_NOT_SUPPORTED when it equals an excluded version (the
// list is checked first), ZRT_STATUS_OS_VERSION_IS_LOWER when it is older than
// `minVersion`, else ZRT_STATUS_SUCCESS.
// Example: on 10.15.7, ("11.0", "") ⇒ 751; ("", "10.15.7, 11.0") ⇒ 750.
ZRTStatus IsSupportedVersion(const std::string& minVersion, const std::string& unsupportedVersions,
                             const std::string& tag = std::string());

}  // namespace Quoventa::ZRTUtils::OSUtils
