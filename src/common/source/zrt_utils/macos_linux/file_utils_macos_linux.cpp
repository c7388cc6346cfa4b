// FileUtils: is the installer service installed, where, and in which version.
#include <boost/filesystem/path.hpp>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/json_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "common/xml2json/xml2json.h"
#include "platform/regular_files.h"

namespace Quoventa::ZRTUtils {

namespace {

namespace fs = boost::filesystem;
using UtilsLogStatementManager::LogStatement;

std::string Prefix(const char* function) { return LogStatement("[", function, "]"); }

// Reads the install location and version out of the version document.
// ZRT_STATUS_SUCCESS with both set (neither empty); ZRT_STATUS_FAILED for a
// document that is no well-formed XML or cannot be walked; ZRT_STATUS_INVALID_SCHEMA
// for one without content; ZRT_STATUS_JSON_PARSE_ERROR when the model,
// delivery, zrt path or one of its two members is missing.
ZRTStatus ReadJORVVersionXml(const std::string& document, std::string& location, std::string& version,
                             const std::string& tag) {
  try {
    // A file that cannot be read (a FIFO or device too, which must not block
    // the detection) reads as empty text.
    std::string text;
    std::error_code error;
    if (!Platform::ReadRegularFile(document, Platform::kMaxDocumentBytes, Platform::FinalLink::kFollow,
                                   text, error)) {
      text.clear();
    }
    const std::string json = Xml2Json::xml2json(text.c_str());
    if (json.empty()) return ZRT_STATUS_FAILED;

    const Json::Value value = JsonUtils::AsJson<std::string>(json, tag);
    if (value.empty()) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "Unable to create Json object. Current json string:",
                        json);
      return ZRT_STATUS_INVALID_SCHEMA;
    }
    // jsoncpp throws for a member lookup in a string or an array, which a
    // repeated or text-only element becomes; the catch below takes it.
    const Json::Value& model = value[QvJORVInstallerConst::kModel];
    if (model.isNull()) return ZRT_STATUS_JSON_PARSE_ERROR;
    const Json::Value& delivery = model[QvJORVInstallerConst::kDelivery];
    if (delivery.isNull()) return ZRT_STATUS_JSON_PARSE_ERROR;
    const Json::Value& zrt = delivery[QvJORVInstallerConst::kzrt];
    if (zrt.isNull()) return ZRT_STATUS_JSON_PARSE_ERROR;

    const std::string docLocation = JsonUtils::JsonAs<std::string>(zrt[QvJORVInstallerConst::kLocation], tag);
    const std::string docVersion = JsonUtils::JsonAs<std::string>(zrt[QvJORVInstallerConst::kVersion], tag);
    if (docLocation.empty()) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "JORV Install location is missing.");
      return ZRT_STATUS_JSON_PARSE_ERROR;
    }
    if (docVersion.empty()) {
      LogUtils::Logging(LOGLEVEL_WARN, Prefix(__func__), tag, "JORV Installer version is missing.");
      return ZRT_STATUS_JSON_PARSE_ERROR;
    }
    location = docLocation;
    version = docVersion;
    return ZRT_STATUS_SUCCESS;
  } catch (const std::exception&) {
    // A damaged document means a missing service, never the end of the process.
    return ZRT_STATUS_FAILED;
  }
}

}  // namespace

bool FileUtils::IsJORVInstalledOnMachine(std::string& location, std::string& version, const std::string& tag) {
  const std::string prefix = Prefix(__func__);
  if (GetPropertyOfAnJORVPackage(QvConst::JORV, QvConst::kVersionKey, version)) {
    // The property list's "Location" is not consulted: the executable lies in
    // the standard install location.
    const fs::path installer = fs::path(GetJORVInstallerLocation(tag)) / QvJORVInstallerConst::kJORVInstallerFile;
    if (FileSystemUtil::IsFileExists(installer, tag)) {
      LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "JORV is Installed in machine");
      location = installer.parent_path().string();
      return true;
    }
  } else {
    const fs::path document = fs::path(GetJORVMetaDataLocation(tag)) / QvConst::kJORVVersionXml;
    LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "InstalledJORVVerFile:", document.string());
    std::string docLocation;
    std::string docVersion;
    if (!FileSystemUtil::IsFileExists(document, tag)) {
      // Neither list nor document: not installed.
    } else if (ReadJORVVersionXml(document.string(), docLocation, docVersion, tag) != ZRT_STATUS_SUCCESS) {
      LogUtils::Logging(LOGLEVEL_ERROR, prefix, tag, "Error reading the file:", document.string());
    } else {
      const fs::path installer = fs::path(docLocation) / QvJORVInstallerConst::kJORVInstallerFile;
      if (!FileSystemUtil::IsFileExists(installer, tag)) {
        LogUtils::Logging(LOGLEVEL_ERROR, prefix, tag, "File not found:", installer.string());
      } else {
        LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "JORV is Installed in machine");
        location = installer.parent_path().string();
        version = docVersion;
        return true;
      }
    }
  }
  LogUtils::Logging(LOGLEVEL_DEBUG, prefix, tag, "JORV is not Installed in machine");
  return false;
}

}  // namespace Quoventa::ZRTUtils
