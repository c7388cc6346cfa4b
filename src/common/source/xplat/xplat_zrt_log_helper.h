// ZRTLogHelper: how each of the maker's components starts its log. One set-up
// call decides where the component's log file lies, prepares it and its lock
// file with modes that let every user write them, finds the log configuration
// beside the program, fills the header, starts the log and connects the
// utility library's log channel to it.
//
// The log folders are shared between users on purpose, so a process running as
// root never follows a link another user planted in them: files and folders are
// created, inspected and changed without following links (see
// platform/no_follow_files.h), in another user's folder as that user,
// world-writable folders get the sticky bit, and a log file that is a link, has
// a second name or lies behind another user's link is not handed to log4cplus
// at all: the log then stays off. What is swapped in after these checks is met
// by the appender that writes the file (logging/log_file_appender.h).
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "logging/qvlog.h"

class ZRTLogHelper {
 public:
  // How a key is written where its value is to be masked.
  enum FormatType : std::int32_t {
    JsonString = 0,                 // "K":
    RecursiveJsonString = 1,        // "K":{"
    MaskedJsonStringWithValue = 2,  // "K":"*****","value":
    EscapedJsonString = 3,          // \"K\":\"      (mask not quoted)
    CommandLine = 4,                // K=            (mask not quoted)
  };

  // What the last set-up call prepared.
  struct LogSettings {
    std::string logFilePath;
    std::string appName;  // handed to the configuration as AppName
    Quoventa::TolmUtils::LogComponent logComponent;
    std::string configFilePath;
  };

  static inline const std::string kDefaultLogConfigFileName = "qv.logconfig";
  static inline const std::string kDefaultLogBaseDirectory = "JORV";
  static inline const std::unordered_map<std::string, Quoventa::Log::LogLevel> kLogLevelStringMap =
      {
          {"Off", Quoventa::Log::Off},     {"Fatal", Quoventa::Log::Fatal},
          {"Error", Quoventa::Log::Error}, {"Warn", Quoventa::Log::Warn},
          {"Info", Quoventa::Log::Info},   {"Debug", Quoventa::Log::Debug},
          {"Trace", Quoventa::Log::Trace}, {"DebugDev", Quoventa::Log::DebugDev},
          {"Test", Quoventa::Log::Test},   {"Perf", Quoventa::Log::Perf},
  };

  ZRTLogHelper();

  // The component set-ups. Each puts the component's log file (and any UI log
  // beside it) under the default log location, in "JORV" unless noted, names
  // the logger `name`, prints the header entries when `printHeader` is set, and
  // reads the configuration <program folder>[/subPath]/SetupRes/qv.logconfig.
  // Each returns LogSetup's result: 1 when the log was set up, 0 when not.
  //
  // Example (main): LauncherAppLogSetup("LauncherApp", true, "") writes
  //   <default log location>/JORV/LauncherApp.log with the configuration
  //   <folder of the executable>/SetupRes/qv.logconfig.
  int InstallerLogSetup(const std::string& name, const bool& printHeader,
                        const std::string& subPath);  // Install.log
  int ProcessManagerLogSetup(const std::string& name, const bool& printHeader,
                             const std::string& subPath);  // ProcessManager.log
  int LauncherAppLogSetup(const std::string& name, const bool& printHeader,
                          const std::string& subPath);  // LauncherApp.log
  int LogAnalyzerLogSetup(const std::string& name, const bool& printHeader,
                          const std::string& subPath);  // LogAnalyzer.log
  int XRULogSetup(const std::string& name, const bool& printHeader,
                  const std::string& subPath);  // QvSignatureValidator.log in "XRU"
  // TestApp.log; its configuration lies beside the program, without "SetupRes".
  int TestAppLogSetup(const std::string& name, const bool& printHeader, const std::string& subPath);
  int BSLogSetup(const std::string& name, const bool& printHeader,
                 const std::string& subPath);  // Setup.log
  int DesktopServiceLogSetup(const std::string& name, const bool& printHeader,
                             const std::string& subPath);  // QuoventaDesktopService.log
  int ScheduledInstallerLogSetup(const std::string& name, const bool& printHeader,
                                 const std::string& subPath);  // QvtaVendraScheduledInstaller.log
  // QvtaVendraCore.log, with ui-launcher.log and QvtaVendraUI.log beside it.
  int XNELogSetup(const std::string& name, const bool& printHeader, const std::string& subPath);
  // ZRT.log, with ui-launcher.log and ZRT-UI.log beside it; configuration
  // `configFileName` in place of "qv.logconfig".
  int ZRTLogSetup(const std::string& name, const bool& printHeader, const std::string& subPath,
                  const std::string& configFileName);
  int ZRTDelegateLogSetup(const std::string& name, const bool& printHeader,
                          const std::string& subPath,
                          const std::string& configFileName);  // ZRT_Delegate.log
  // basePath/JORV/ZRT.log with ZRT-UI.log beside it.
  int ZRTLogSetupWithBasePath(const std::string& basePath, const std::string& name,
                              const bool& printHeader, const std::string& subPath,
                              const std::string& configFileName);
  // name + ".log", app name `name`; under the user location instead of the
  // default one when `inUserLocation` is set.
  int GenericLogSetup(const std::string& name, const bool& printHeader, const std::string& subPath,
                      const bool& inUserLocation);
  // Install.log with app name `appName` and the configuration
  // configFolder/qv.logconfig; the header flag is left as it is. 0 also when
  // `configFolder` is empty or missing, or on a file-system error.
  int ComponentLogSetup(const std::string& name, const std::string& appName,
                        const std::string& configFolder);

  // Starts the log from the settings: 0 (nothing started, channel not
  // connected) when the log file path or the app name is empty, or when the log
  // file could be steered elsewhere (a link, a second name, another user's link
  // on the way; the reason goes to standard error). Otherwise fills the header,
  // starts the log with LogPath and AppName set for the configuration's read,
  // connects the utility log channel and returns 1.
  int LogSetup();

  // Appends Version, OS-Name, OS-Version, OS-Locale, Running-Mode and
  // Build-Mode when the component shows its header.
  void PopulateLogHeader(Quoventa::TolmUtils::LogComponent& component);

  // Creates the log file's folders, the empty log file and its emptied
  // ".lock" file, unless the log file exists (then 1 and nothing changes).
  // 0 for an empty path or when the folder could not be created. Errors while
  // reading the state of the path or creating folders are thrown
  // (boost::filesystem::filesystem_error).
  int CreateLogFilePath(const std::string& logFilePath);
  // SetPermissionsToPath on the log file, its lock file, its folder and that
  // folder's parent.
  void SetLogFolderFilePermissions(const std::string& logFilePath);
  // A folder gets 01777 (everyone may write, only owners may remove); a regular
  // file with a single name keeps its mode with 0666 added. Links and other
  // entries are left alone. Failures are logged at Warn.
  void SetPermissionsToPath(boost::filesystem::path& path);
  // In an existing folder, creates the file when missing and sets its mode as
  // SetPermissionsToPath does; errors end it silently.
  void CreateAndSetPermissionForLogFilePath(boost::filesystem::path& path);
  // logFilePath = <default log location>/baseFolder/fileName (empty when there
  // is no default location), prepared with CreateLogFilePath and
  // SetLogFolderFilePermissions. CreateLogFilePath's result, or 0 on error.
  int CreateAndSetLogFilePathPermissions(const std::string& fileName, const std::string& baseFolder,
                                         std::string& logFilePath);
  int CreateAndSetLogFilePathPermissionsWithBasePath(const std::string& basePath,
                                                     const std::string& fileName,
                                                     const std::string& baseFolder,
                                                     std::string& logFilePath);

  // Mask rules: into the settings (in force once the log starts) or into the
  // running log. A keyword that already has a rule keeps it.
  void InsertKeywordsToMask(const std::string& key, const FormatType& format);
  void UpdateKeywordsToMask(const std::string& key, const FormatType& format);

  // The keyword pattern of a format; any other format gives the key itself.
  //
  // Example: GetKeywordToMask("token", CommandLine) ⇒ "token=";
  //          GetKeywordToMask("pw", JsonString) ⇒ "\"pw\":".
  std::string GetKeywordToMask(const std::string& key, const FormatType& format);
  std::string GetJsonStringKeyToMask(const std::string& key);
  std::string GetRecursiveJsonStringKeyToMask(const std::string& key);
  std::string GetMaskedJsonStringWithValueKeyToMask(const std::string& key);
  std::string GetEscapedJsonStringKeyToMask(const std::string& key);
  std::string GetCommandLineKeyToMask(const std::string& key);
  // True unless the format is EscapedJsonString or CommandLine.
  bool DoQuoteMaskedVal(const FormatType& format);

  // The utility log channel's callback: levels 0 to 5 (Trace to Fatal) are
  // written at the facade's level; any other level is dropped.
  static void LogMessage(int level, const char* text);

  static Quoventa::Log::LogLevel GetLogLevel();
  static void SetLogLevel(Quoventa::Log::LogLevel level);
  // By name, exactly as in kLogLevelStringMap ("Trace", not "trace").
  // WARNING: an unknown name throws std::out_of_range and changes nothing.
  static void SetLogLevel(const std::string& levelName);

  // The default log location joined with "JORV" ("JORV" alone when there is no
  // location).
  static std::string GetLogLocation();
  // $HOME + "/Library/Logs/Quoventa"; empty when HOME is not set.
  static std::string GetLogLocationByHomeEnv();

  // One row of the component table (defined with the set-ups).
  struct ComponentLog;

 private:
  // Prepares the component's log file under the default log location, or under
  // `base` when given (errors of each step ignored), and starts the log.
  int SetUpComponent(const ComponentLog& component, const std::string& name, bool printHeader,
                     const std::string& subPath, const std::string& configFileName,
                     const std::string* base = nullptr);
  void CreateFilesBeside(const std::string& logFilePath, const ComponentLog& component);
  int PrepareLogFile(const std::string& logFilePath);
  void PrepareLogFileIgnoringErrors(const std::string& logFilePath);
  static std::string ConfigFilePath(const std::string& subPath, bool inResourceFolder,
                                    const std::string& configFileName);

  LogSettings logSettings;
  std::unordered_map<FormatType, std::string> maskDelimiters;
};
