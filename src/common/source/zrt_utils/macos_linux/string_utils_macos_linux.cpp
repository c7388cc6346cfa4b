// Conversions to and from the OS string, which on macOS and Linux is the
// narrow UTF-8 string itself, so most of them are plain copies.
#include "common/source/zrt_utils/xplat/string_utils.h"

namespace Quoventa::ZRTUtils::StringUtils {

OSString StringToOSString(const std::string& text, const std::string& /*tag*/) { return text; }

std::string OSStringToString(const OSString& text, const std::string& /*tag*/) { return text; }

OSString WStringToOSString(const std::wstring& text, const std::string& tag) {
  return WStringToString(text, tag);
}

std::wstring OSStringToWString(const OSString& text, const std::string& tag) {
  return StringToWString(text, tag);
}

OSString PathToOSString(const boost::filesystem::path& path, const std::string& /*tag*/) {
  return path.native();
}

std::string PathToString(const boost::filesystem::path& path, const std::string& /*tag*/) {
  return OSStringToString(path.native(), "");
}

OSString CharToOSString(const char* text) { return StringToOSString(text, ""); }

bool OSStringToInt(const OSString& text, int& out, const std::string& tag) {
  return detail::StringToIntNamed(__func__, text, out, tag);
}

}  // namespace Quoventa::ZRTUtils::StringUtils
