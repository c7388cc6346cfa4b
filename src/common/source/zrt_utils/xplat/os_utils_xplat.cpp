// OSUtils: the answers that do not ask the system, and the version checks.
#include <algorithm>

#include "common/source/zrt_utils/xplat/os_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "common/source/zrt_utils/xplat/version_utils.h"

namespace Quoventa::ZRTUtils::OSUtils {

namespace {

// Blank plus the control range tab, newline, vertical tab, form feed and carriage return, which
// are '\t' through '\r'.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trimmed(const std::string& text) {
  const auto first = std::find_if_not(text.begin(), text.end(), IsWhiteSpace);
  // The position just after the last non-blank; for a text of blanks only, first reaches end and
  // last reaches begin, so the test below gives the empty text. Example: " 11.0 " ⇒ "11.0".
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsWhiteSpace).base();
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::string GetOSType(const std::string& /*tag*/) { return ClientState::kOSTypeMap.at(ClientState::OSTYPE_MAC); }

std::string GetOSArchitecture(const std::string& /*tag*/) { return std::string(); }

bool Is64BitWindows(const std::string& /*tag*/) { return true; }

bool IsValidVersion(const std::string& version, const std::string& /*tag*/) {
  return !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ' ';
  });
}

ZRTStatus IsSupportedVersion(const std::string& minVersion, const std::string& unsupportedVersions,
                             const std::string& tag) {
  const std::string osVersion = GetOSVersion(tag);
  if (osVersion.empty()) return ZRT_STATUS_BAD_ARGS;

  // Each piece between commas is checked, the one after the last comma too. Example: "10.15.7,
  // 11.0" gives "10.15.7" and " 11.0". An empty list gives one empty piece, which fails
  // IsValidVersion.
  size_t start = 0;
  while (true) {
    const size_t comma = unsupportedVersions.find(',', start);
    const std::string piece = unsupportedVersions.substr(start, comma == std::string::npos ? comma : comma - start);
    // A piece holding a tab fails IsValidVersion and is skipped, so trimming only ever removes
    // blanks.
    if (IsValidVersion(piece, tag) && VersionUtils::CompareVersions(osVersion, Trimmed(piece), tag) == 0) {
      return ZRT_STATUS_OS_VERSION_NOT_SUPPORTED;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  // minVersion is compared untrimmed, and only -1 (the OS is older) counts.
  if (IsValidVersion(minVersion, tag) && VersionUtils::CompareVersions(osVersion, minVersion, tag) == -1) {
    return ZRT_STATUS_OS_VERSION_IS_LOWER;
  }
  return ZRT_STATUS_SUCCESS;
}

}  // namespace Quoventa::ZRTUtils::OSUtils
