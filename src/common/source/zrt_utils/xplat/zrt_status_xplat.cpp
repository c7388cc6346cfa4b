// Names of status codes.
#include "common/source/zrt_utils/xplat/zrt_status.h"

namespace Quoventa::ZRTUtils::StringUtils {

std::string ZRTStatusToString(int code, const std::string& /*tag*/) {
  // A code with no row in the map falls back to its decimal text, so this overload returns text
  // for any int.
  const auto row = kZRTStatusMap.find(static_cast<ZRTStatus>(code));
  return row != kZRTStatusMap.end() ? row->second : std::to_string(code);
}

std::string ZRTStatusToString(ZRTStatus code, const std::string& /*tag*/) {
  // map::at throws std::out_of_range when the code has no row, unlike the int overload.
  return kZRTStatusMap.at(code);
}

std::string DZRTStatusToString(int code, const std::string& tag) {
  return ZRTStatusToString(code, tag);
}

std::string DZRTStatusToString(ZRTStatus code, const std::string& tag) {
  return ZRTStatusToString(code, tag);
}

}  // namespace Quoventa::ZRTUtils::StringUtils
