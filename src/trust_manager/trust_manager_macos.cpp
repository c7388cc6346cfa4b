// TrustManager: the privacy property list on disk.
#include <fstream>

#include "platform/property_list.h"
#include "trust_manager/trust_manager.h"

namespace Quoventa::SysConfig {

bool TrustManager::IsFileExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.is_open();
}

bool TrustManager::GetPlistData(const std::string& path, const std::string& key,
                                std::string& value) {
  return Quoventa::Platform::ReadPlistString(path, key, value) ==
         Quoventa::Platform::PlistStatus::kOk;
}

}  // namespace Quoventa::SysConfig
