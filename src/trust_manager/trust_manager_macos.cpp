// TrustManager: the privacy property list on disk.
#include "platform/property_list.h"
#include "platform/regular_files.h"
#include "trust_manager/trust_manager.h"

namespace Quoventa::SysConfig {

bool TrustManager::IsFileExists(const std::string& path) {
  // A FIFO in the list's place must not hang the caller; the list itself is
  // read by the bounded reader, which refuses one.
  return Quoventa::Platform::CanOpenForReading(path);
}

bool TrustManager::GetPlistData(const std::string& path, const std::string& key,
                                std::string& value) {
  return Quoventa::Platform::ReadPlistString(path, key, value) ==
         Quoventa::Platform::PlistStatus::kOk;
}

}  // namespace Quoventa::SysConfig
