// FileUtils: the machine's Application Support folder and the installed
// packages' property lists, as the platform provides them.
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "platform/property_list.h"
#include "platform/standard_folders.h"

namespace Quoventa::ZRTUtils {

std::string FileUtils::GetLibraryApplicationSupportDirectory(const std::string& /*tag*/) {
  return Platform::ApplicationSupportDirectory();
}

bool FileUtils::GetPropertyOfAnJORVPackage(const QvConst::JORVPackageType& type, const std::string& key,
                                           std::string& value) {
  std::string path;
  switch (type) {
    case QvConst::JORV:
      path = GetJORVPackagePlistPath("");
      break;
    case QvConst::VENDRA:
      path = GetVendraPackagePlistPath("");
      break;
    default:
      return false;
  }
  // A missing or damaged list, a missing key and a value that is not a
  // string all count as no value.
  return Platform::ReadPlistString(path, key, value) == Platform::PlistStatus::kOk;
}

bool FileUtils::GetJORVPackageProperty(const std::string& key, std::string& value) {
  return GetPropertyOfAnJORVPackage(QvConst::JORV, key, value);
}

bool FileUtils::GetVendraPackageProperty(const std::string& key, std::string& value) {
  return GetPropertyOfAnJORVPackage(QvConst::VENDRA, key, value);
}

bool FileUtils::GetJORVPackageInstalledVersion(std::string& version, const std::string& /*tag*/) {
  return GetJORVPackageProperty(QvConst::kVersionKey, version);
}

bool FileUtils::GetVendraPackageInstalledVersion(std::string& version, const std::string& /*tag*/) {
  return GetVendraPackageProperty(QvConst::kVersionKey, version);
}

bool FileUtils::GetJORVPackageInstalledLocation(std::string& location, const std::string& /*tag*/) {
  return GetJORVPackageProperty(QvConst::kLocationKey, location);
}

bool FileUtils::GetVendraPackageInstalledLocation(std::string& location, const std::string& /*tag*/) {
  return GetVendraPackageProperty(QvConst::kLocationKey, location);
}

bool FileUtils::IsVendraPackageInstalledOnMachine(const std::string& /*tag*/) {
  std::string version;
  return GetVendraPackageInstalledVersion(version);
}

}  // namespace Quoventa::ZRTUtils
