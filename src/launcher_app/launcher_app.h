// The launcher's operations: the installer service's command line and its
// start, the error alert, and reading the bundle's set-up document.
#pragma once

#include <json/json.h>

#include <boost/filesystem/path.hpp>
#include <string>

#include "common/source/zrt_utils/xplat/zrt_status.h"

namespace DialogBoxConst {

// The alert window's title.
inline const std::string kCaption = "Quoventa Installation Service";
// The support page's address without its language part, which the alert
// appends in lower case (for example "en-us").
extern const std::string kSupportMUrlPrefix;

}  // namespace DialogBoxConst

// The error alert.
class ErrorDialog {
 public:
  virtual ~ErrorDialog() = default;
  // Shows the alert for `errorCode` and returns when it has been closed.
  virtual void Display(const std::string& errorCode) = 0;
};

// The alert in the bundle's language: title, explanation with the error code,
// one button, and a help button that opens the support page.
class MacDialogBox : public ErrorDialog {
 public:
  ~MacDialogBox() override = default;
  // Texts from the bundle's "SetupRes/locale/<locale>/strings.json": title
  // "Unable_Install_Update", button "Close", informative text
  // "Installer_Error_Message" + "\n\n" + "ErrorCode" + "\n", where every "%0"
  // of the "ErrorCode" text becomes `errorCode`. A missing file or key gives
  // an empty text; the alert is shown all the same. Installs the help
  // callback (the support page of the loaded locale) for this and every later
  // alert. Without a display the texts go to standard error.
  void Display(const std::string& errorCode) override;
};

class LauncherApp {
 public:
  struct LaunchProcessMetaData {
    bool waitForExit = true;  // wait for the installer to end and collect its exit code
    bool silentMode = false;  // pass "--silent"
    bool hideEula = true;     // pass "--hide_eula"
  };

  // Starts the installer at `installerPath` with
  //   --install_mode install --manifest <set-up folder>/setup.xml
  //   --manifest_xsd <installer's folder>/SetupRes/manifest.xsd
  //   [--silent] [--hide_eula] --offline_mode
  // where the set-up folder is the bundle's "Contents/Helper" (or the folder
  // of a plain executable), after its code signature has been verified, and
  // logs the command line. Returns the launch status: 0 when it started (and,
  // with waitForExit, ended), the signature check's status when it was
  // refused (`exitCode` unchanged), ZRT_STATUS_FAILED when it could not be
  // started (`exitCode` = the system's error code). With waitForExit
  // `exitCode` receives the installer's exit status.
  ZRTStatus LaunchInstalledJORV(const std::string& installerPath, const LaunchProcessMetaData& meta,
                                int& exitCode);

  // Shows the error alert for `errorCode` and returns when it is closed.
  void DisplayErrorMessage(const std::string& errorCode);

  // The XML file at `path` converted to JSON into `out`: ZRT_STATUS_SUCCESS;
  // ZRT_STATUS_FILE_NOT_FOUND when nothing is there; ZRT_STATUS_FAILED when
  // the conversion gives nothing (malformed XML). `out` is written only on
  // success.
  ZRTStatus GetJsonFromXml(const std::string& path, Json::Value& out);

  // Whether the set-up document at `manifestPath` marks an update:
  // Bundle/Configuration/Attributes "update" read as a boolean ("true",
  // "TRUE", "trueish" ⇒ true; "yes", "1", "" ⇒ false). ZRT_STATUS_SUCCESS,
  // also when the attribute is absent (false); ZRT_STATUS_FAILED when the
  // document cannot be converted. `isUpdate` is false unless set.
  ZRTStatus IsUpdateMode(boost::filesystem::path manifestPath, bool& isUpdate);
};
