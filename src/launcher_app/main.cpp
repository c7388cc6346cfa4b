// Setup: checks that the installer service is installed and new enough, hands
// the update to it and passes on the outcome as the exit code.
#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/path.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/source/xplat/xplat_zrt_log_helper.h"
#include "common/source/zrt_utils/xplat/file_utils.h"
#include "common/source/zrt_utils/xplat/process_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "common/source/zrt_utils/xplat/version_utils.h"
#include "launcher_app/launcher_app.h"
#include "launcher_app/launcher_log.h"
#include "platform/task.h"
#include "secure_settings/secure_settings_api_wrapper.h"

namespace Quoventa::ZRT::PathUtils {

// The full path of the running executable.
// WARNING: throws boost::system::system_error when it cannot be determined.
std::string GetCurrentModulePath(const std::string& /*tag*/) {
  return boost::dll::program_location().string();
}

// The folder of the running executable; throws as GetCurrentModulePath.
std::string GetCurrentModuleDirectory(const std::string& /*tag*/) {
  return boost::filesystem::path(GetCurrentModulePath("")).parent_path().string();
}

}  // namespace Quoventa::ZRT::PathUtils

namespace {

using Quoventa::Log::LogLevel;
using namespace Quoventa::ZRTUtils;

// The launcher's own exit codes; every other one is a launch status or the
// installer's exit code.
constexpr int LAUNCHER_ERROR_JORV_VERSION_NOT_SUPPORTED = 3050;
constexpr int LAUNCHER_ERROR_JORV_MISSING_OR_CORRUPTED = 3051;

const char kDefaultCompatibleVersion[] = "1.16";

}  // namespace

int main(int argc, char** argv) {
  // A parent may have left SIGCHLD ignored; the installer's exit code could
  // then not be read, and the hand-over would pass for a failure.
  Quoventa::Platform::RestoreChildSignalDefault();
  const std::vector<std::string> arguments(argv, argv + argc);
  ZRTLogHelper logHelper;

  std::string moduleDirectory;
  try {
    moduleDirectory = Quoventa::ZRT::PathUtils::GetCurrentModuleDirectory("");
  } catch (const std::exception& error) {
    // Without its own location Setup cannot find its bundle's files: stop
    // with a status instead of an abort.
    std::fprintf(stderr, "Setup: %s\n", error.what());
    return ZRT_STATUS_FAILED;
  }
  // The answer is not needed here; the call only prepares the client.
  (void)Quoventa::SecureSettings::SecureSettingsAPI::GetInstance()->Initialize(moduleDirectory);

  std::string appName;
  const bool runningFromApp = ProcessUtils::IsCurrentProcessRunningFromAnApp(appName, "");
  try {
    (void)logHelper.LauncherAppLogSetup("LauncherApp", true,
                                        runningFromApp ? appName + QvConst::kAppContentHelperDir
                                                       : std::string());
  } catch (const std::exception&) {
    // Without a log the hand-over still runs: a log folder that cannot be
    // made must not keep the update from installing.
  }

  bool waitForExit = false;
  bool silent = false;
  bool hideEula = true;
  std::string minimumVersion = kDefaultCompatibleVersion;
  std::string parameters = "Printing parameters [\n";
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    parameters += argument + " ";
    if (argument == "--wait") {
      waitForExit = true;
    } else if (argument == "--silent") {
      silent = true;
      waitForExit = true;
    } else if (argument == "--show_eula") {
      hideEula = false;
    } else if (argument == "--compatible_version") {
      if (i + 1 < arguments.size()) minimumVersion = arguments[++i];
    } else {
      LauncherLog(LogLevel::Error, __func__, "Argument(", argument, ") is not supported.");
    }
  }
  if (argc >= 2) LauncherLog(LogLevel::Debug, __func__, parameters, "\n]");

  int exitCode = 0;
  LauncherApp launcher;

  std::string location;
  std::string installedVersion;
  if (!FileUtils::IsJORVInstalledOnMachine(location, installedVersion, "")) {
    exitCode = LAUNCHER_ERROR_JORV_MISSING_OR_CORRUPTED;
    LauncherLog(LogLevel::Fatal, __func__,
                "JORV installer is either missing or corrupted. ErrorCode: ", exitCode);
    if (!silent) launcher.DisplayErrorMessage(std::to_string(exitCode));
    return exitCode;
  }

  const boost::filesystem::path installer =
      boost::filesystem::path(location) / QvJORVInstallerConst::kJORVInstallerFile;
  // A version text that does not read as a version cannot vouch for the
  // service: it counts as too old, whatever the comparison would make of it.
  const int comparison = VersionUtils::IsValidVersionString(installedVersion, "")
                             ? VersionUtils::CompareVersions(installedVersion, minimumVersion, "")
                             : -1;
  LauncherLog(LogLevel::Info, __func__, "Minimum compatible JORV Installer:", minimumVersion);
  if (comparison == -1) {
    exitCode = LAUNCHER_ERROR_JORV_VERSION_NOT_SUPPORTED;
    LauncherLog(LogLevel::Fatal, __func__, "The installed JORV version:", installedVersion,
                "is not able to support the installation of this update. ErrorCode: ", exitCode);
    if (!silent) launcher.DisplayErrorMessage(std::to_string(exitCode));
    return exitCode;
  }

  LauncherLog(LogLevel::Info, __func__, "Launching JORV Installer:", installer.string());
  LauncherApp::LaunchProcessMetaData meta;
  meta.waitForExit = true;
  meta.silentMode = silent;
  meta.hideEula = hideEula;
  const ZRTStatus status = launcher.LaunchInstalledJORV(installer.string(), meta, exitCode);
  if (status == ZRT_STATUS_SUCCESS) {
    LauncherLog(LogLevel::Info, __func__, "Successfully launched JORV Installer");
  }

  if (!waitForExit || (status != ZRT_STATUS_SUCCESS && exitCode == 0)) exitCode = status;
  return exitCode;
}
