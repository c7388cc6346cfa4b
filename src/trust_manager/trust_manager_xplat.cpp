// TrustManager: the trust level and its conversion.
#include <stdexcept>

#include "platform/platform_root.h"
#include "platform/property_list.h"
#include "trust_manager/trust_manager.h"

namespace Quoventa::SysConfig {

TrustStatus TrustManager::GetTrustValue(int& trustValue) {
  // The folder constant ends in a separator, so the file name is appended directly.
  const std::string path = Quoventa::Platform::SystemPath(kMacTrustFilePath + kPlistName);
  std::string text;
  // Absence of the file or of the key counts as no restriction (0). A file or entry that exists
  // but cannot be read as a string returns 8 and leaves trustValue untouched.
  switch (Quoventa::Platform::ReadPlistString(path, kInPropertyName, text)) {
    case Quoventa::Platform::PlistStatus::kOk:
      break;
    case Quoventa::Platform::PlistStatus::kMissingFile:
    case Quoventa::Platform::PlistStatus::kMissingKey:
      trustValue = 0;
      return kTrustStatusSuccess;
    case Quoventa::Platform::PlistStatus::kUnreadable:
    case Quoventa::Platform::PlistStatus::kNotString:
      return kTrustStatusReadFailed;
  }
  // An empty string entry is treated like a missing one.
  if (text.empty()) {
    trustValue = 0;
    return kTrustStatusSuccess;
  }
  return ConvertStringToInt(text, trustValue) ? kTrustStatusSuccess : kTrustStatusInvalidValue;
}

bool TrustManager::ConvertStringToInt(const std::string& text, int& out) {
  if (text.empty()) {
    out = 0;
    return true;
  }
  try {
    // stoi reads the leading number: "7 " gives 7 and "-1" gives -1 (zero trust). "x7" throws
    // invalid_argument and "99999999999" throws out_of_range; both derive from logic_error and are
    // caught below.
    out = std::stoi(text, nullptr, 10);
    return true;
  } catch (const std::logic_error&) {  // invalid_argument and out_of_range
    return false;
  }
}

}  // namespace Quoventa::SysConfig
