// The installer hand-over, the set-up document and the error alert.
#include "launcher_app/launcher_app.h"

#include <boost/filesystem/path.hpp>
#include <memory>
#include <vector>

#include "common/source/zrt_utils/xplat/dialog_box_utils.h"
#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/json_utils.h"
#include "common/source/zrt_utils/xplat/localized_string_utils.h"
#include "common/source/zrt_utils/xplat/process_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "common/source/zrt_utils/xplat/string_utils.h"
#include "common/xml2json/xml2json.h"
#include "launcher_app/launcher_log.h"
#include "platform/build_settings.h"
#include "platform/regular_files.h"
#include "platform/url_opener.h"

namespace fs = boost::filesystem;
using Quoventa::Log::LogLevel;
using namespace Quoventa::ZRTUtils;

// Built once during static initialisation from the build settings' support host. The alert appends
// the lower-case language part to it.
const std::string DialogBoxConst::kSupportMUrlPrefix =
    "https://" + Quoventa::Platform::BuildSettings::SupportHost() + "/update-bundle-contact-support-";

namespace {

// A member of a JSON object, or null when `object` is not an object: a
// document of another shape reads as one without the member.
Json::Value MemberOf(const Json::Value& object, const std::string& name) {
  return object.isObject() ? object.get(name, Json::Value()) : Json::Value();
}

}  // namespace

void MacDialogBox::Display(const std::string& errorCode) {
  LocalizedStringUtils strings;
  // Strings come from the locale folder under the set-up resource folder. A missing file gives
  // empty texts rather than an error.
  strings.Initialize((fs::path(QvSetup::kSetupResourceDir) / QvSetup::kSetupLocaleDir).string(), "");

  const std::string title = strings.GetLocalizedString("Unable_Install_Update", "");
  const std::string button = strings.GetLocalizedString("Close", "");
  const std::string explanation = strings.GetLocalizedString("Installer_Error_Message", "");
  std::string codeText = strings.GetLocalizedString("ErrorCode", "");
  StringUtils::ReplaceString(codeText, "%0", errorCode, "");
  const std::string informative = explanation + "\n\n" + codeText + "\n";

  const std::string helpLink = strings.GetLocalizedSupportMUrl(DialogBoxConst::kSupportMUrlPrefix);
  // Nothing is reported when the page cannot be opened: the alert stays.
  DialogBoxUtils::SetAlertDelegate([helpLink] { (void)Quoventa::Platform::OpenUrl(helpLink); }, "");

  DialogBoxUtils::Display(DialogBoxConst::kCaption, title, informative, button, [] {}, [] {},
                          std::string(), std::string());
}

ZRTStatus LauncherApp::LaunchInstalledJORV(const std::string& installerPath,
                                           const LaunchProcessMetaData& meta, int& exitCode) {
  // The set-up document's folder is the app's parent folder. When running from an app bundle, the
  // app name plus the helper folder is appended to it.
  fs::path base(ProcessUtils::GetAppParentPath(""));
  std::string appName;
  if (ProcessUtils::IsCurrentProcessRunningFromAnApp(appName, "")) {
    base /= appName + QvConst::kAppContentHelperDir;
  }

  // Flags and their values alternate in pairs. The schema path is taken from the installer's own
  // folder, not from the set-up folder.
  std::vector<std::string> args = {
      QvJORVInstallerConst::kInstallModeParam,
      "install",
      QvJORVInstallerConst::kManifestParam,
      (base / QvJORVInstallerConst::kSetupXml).string(),
      QvJORVInstallerConst::kManifestSchemaParam,
      (fs::path(installerPath).parent_path() / QvSetup::kSetupResourceDir /
       QvIMConst::kSchemaFileName).string(),
  };
  if (meta.silentMode) args.push_back(QvJORVInstallerConst::kSilentModeParam);
  if (meta.hideEula) args.push_back(QvJORVInstallerConst::kHideEulaParam);
  // The offline flag is always passed and always comes last.
  args.push_back(QvJORVInstallerConst::kOfflineModeParam);

  LauncherLog(LogLevel::Info, __func__, "Executable:", installerPath);
  LauncherLog(LogLevel::Info, __func__, "Arguments:");
  for (const std::string& arg : args) LauncherLog(LogLevel::Info, __func__, arg);

  const ZRTStatus status = ProcessUtils::LaunchProcessWithSamePrivilege(
      installerPath, args, true, &exitCode, !meta.waitForExit, nullptr, "");
  // Only a failed launch is logged. The status is returned either way, and `exitCode` is left to
  // the launch call.
  if (status != ZRT_STATUS_SUCCESS) {
    LauncherLog(LogLevel::Error, __func__, "Failed to launch JORV installer:",
                StringUtils::ZRTStatusToString(static_cast<int>(status), ""));
  }
  return status;
}

void LauncherApp::DisplayErrorMessage(const std::string& errorCode) {
  // Held through the base class; the virtual destructor lets the unique_ptr delete the
  // MacDialogBox correctly.
  const std::unique_ptr<ErrorDialog> dialog = std::make_unique<MacDialogBox>();
  dialog->Display(errorCode);
}

ZRTStatus LauncherApp::GetJsonFromXml(const std::string& path, Json::Value& out) {
  // Checked first so that a missing file gives FILE_NOT_FOUND rather than a conversion failure.
  if (!FileSystemUtil::IsFileExists(path, "")) {
    LauncherLog(LogLevel::Error, __func__, "Path does not exist:", path);
    return ZRT_STATUS_FILE_NOT_FOUND;
  }
  // A FIFO or device must not block the hand-over: such a file reads as empty.
  std::string xml;
  std::error_code error;
  if (!Quoventa::Platform::ReadRegularFile(path, Quoventa::Platform::kMaxDocumentBytes,
                                           Quoventa::Platform::FinalLink::kFollow, xml, error)) {
    // An unreadable, non-regular or oversized file becomes empty text. xml2json("") gives {}, so
    // this path still returns success with an empty object; IsUpdateMode treats that empty object
    // as a failure.
    xml.clear();
  }
  const std::string json = Xml2Json::xml2json(xml.c_str());
  // Empty output means malformed XML or elements nested deeper than kMaxElementDepth.
  if (json.empty()) return ZRT_STATUS_FAILED;
  out = JsonUtils::AsJson(json, "");
  return ZRT_STATUS_SUCCESS;
}

ZRTStatus LauncherApp::IsUpdateMode(fs::path manifestPath, bool& isUpdate) {
  // Reset first so that every return, failures included, leaves false unless the attribute says
  // otherwise.
  isUpdate = false;
  Json::Value document;
  const ZRTStatus status = GetJsonFromXml(manifestPath.string(), document);
  // Also catches the empty {} that an unreadable file produces in GetJsonFromXml.
  if (status != ZRT_STATUS_SUCCESS || document.empty()) {
    LauncherLog(LogLevel::Debug, __func__, "Failed to convert manifest xml to json:",
                manifestPath.string());
    return ZRT_STATUS_FAILED;
  }
  // Each missing level yields null, and MemberOf on null yields null again, so any gap ends as a
  // non-object. Example: an element <Attributes update="true"/> converts to {"update":"true"}.
  const Json::Value attributes =
      MemberOf(MemberOf(MemberOf(document, QvManifestConst::kBundle), QvManifestConst::kConfiguration),
               QvManifestConst::kAttributes);
  if (attributes.isObject() && attributes.isMember(QvManifestConst::kUpdate)) {
    const Json::Value& update = attributes[QvManifestConst::kUpdate];
    // Repeated "update" names become an array, which is not convertible to a string. It reads as
    // empty text and therefore false.
    std::string text = update.isConvertibleTo(Json::stringValue) ? update.asString() : std::string();
    isUpdate = StringUtils::StrToBool(text, false, "");
  }
  return ZRT_STATUS_SUCCESS;
}
