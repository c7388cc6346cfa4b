// The component log set-up.
#include "common/source/xplat/xplat_zrt_log_helper.h"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <stdexcept>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/os_utils.h"
#include "common/source/zrt_utils/xplat/process_utils_table.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "logging/log_statement_manager.h"
#include "logging/tolmutils/osx/file_utils.h"
#include "platform/no_follow_files.h"

namespace {

using Quoventa::Log::Logger;
using Quoventa::Log::LogLevel;
using Quoventa::TolmUtils::FileUtils;
namespace NoFollow = Quoventa::Platform::NoFollowFiles;

// Reported as the "Version" header entry by PopulateLogHeader.
constexpr char kProgramVersion[] = "2.19.0.5";
// Names the lock file kept beside each log. CreateLogFilePath creates it, LogSetup checks it by
// name, and SetLogFolderFilePermissions widens its mode.
constexpr char kLockSuffix[] = ".lock";
constexpr char kUiLauncherLog[] = "ui-launcher.log";
// Shared folders: everyone may add files, only a file's owner may remove it.
constexpr unsigned kSharedFolderMode = 01777;
// These bits are added to a file's mode, never set over it, so existing bits stay and execute is
// never granted.
constexpr unsigned kSharedFileBits = 0666;

// Turns a std::error_code into the one exception type the callers in this file catch. The error
// value is kept under the generic category.
[[noreturn]] void ThrowFileSystemError(const char* what, const std::string& path,
                                       const std::error_code& error) {
  throw boost::filesystem::filesystem_error(
      what, path, boost::system::error_code(error.value(), boost::system::generic_category()));
}

// Inspects the entry without following links. Any failure becomes a thrown filesystem_error rather
// than a return value.
NoFollow::Entry InspectOrThrow(const std::string& path) {
  NoFollow::Entry entry;
  std::error_code error;
  if (!NoFollow::Inspect(path, entry, error)) ThrowFileSystemError("inspect", path, error);
  return entry;
}

// Gives an empty string when the path has no folder part. For example, "ZRT.log" yields "".
std::string ParentOf(const std::string& path) {
  return boost::filesystem::path(path).parent_path().string();
}

void WriteLine(LogLevel level, const std::string& line) { Logger::GenericLog(line.c_str(), level); }

}  // namespace

// One row of the component table: the log file, its folder under the log
// location, the app name, the files created beside it, and whether the
// configuration lies in the "SetupRes" folder.
struct ZRTLogHelper::ComponentLog {
  const char* logFileName;
  const char* baseFolder;
  const char* appName;
  // Holds up to two extra file names. Rows written with {} leave both slots null, and
  // CreateFilesBeside skips null slots.
  const char* besides[2];
  // When true, ConfigFilePath inserts the setup resource folder before the config file name.
  bool configInResourceFolder;
};

namespace {

using ComponentLog = ZRTLogHelper::ComponentLog;

// Each row is used by exactly one setup method. Only kTestApp reads its configuration outside the
// resource folder. kZRTWithBasePath differs from kZRT by leaving out the ui-launcher log.
const ComponentLog kInstaller{"Install.log", "JORV", "Install Manager", {}, true};
const ComponentLog kProcessManager{"ProcessManager.log", "JORV", "Process Launcher", {}, true};
const ComponentLog kLauncherApp{"LauncherApp.log", "JORV", "Launcher App", {}, true};
const ComponentLog kLogAnalyzer{"LogAnalyzer.log", "JORV", "Log Analyzer", {}, true};
const ComponentLog kXRU{"QvSignatureValidator.log", "XRU", "QvSignatureValidator", {}, true};
const ComponentLog kTestApp{"TestApp.log", "JORV", "TestApp", {}, false};
const ComponentLog kBootstrap{"Setup.log", "JORV", "Bootstrap", {}, true};
const ComponentLog kDesktopService{
    "QuoventaDesktopService.log", "JORV", "Quoventa Desktop Service", {}, true};
const ComponentLog kScheduledInstaller{
    "QvtaVendraScheduledInstaller.log", "JORV", "Quoventa Vendra Scheduled Installer", {}, true};
const ComponentLog kXNE{
    "QvtaVendraCore.log", "JORV", "Quoventa Vendra", {kUiLauncherLog, "QvtaVendraUI.log"}, true};
const ComponentLog kZRT{"ZRT.log", "JORV", "ZRT", {kUiLauncherLog, "ZRT-UI.log"}, true};
const ComponentLog kZRTDelegate{"ZRT_Delegate.log", "JORV", "ZRT", {}, true};
const ComponentLog kZRTWithBasePath{"ZRT.log", "JORV", "ZRT", {"ZRT-UI.log"}, true};

}  // namespace

// Each entry lists the characters that end a masked value for its format. The plain and masked
// JSON forms stop at a newline, a comma or a closing brace, and the masked and escaped forms also
// stop at a backslash. The recursive form stops only at a closing brace, so a whole nested object
// is masked.
ZRTLogHelper::ZRTLogHelper()
    : maskDelimiters{
          {JsonString, "\n,}"},
          {RecursiveJsonString, "}"},
          {MaskedJsonStringWithValue, "\n,}\\"},
          {EscapedJsonString, "\n,}\\"},
          // A command-line value ends where its argument does; a comma inside
          // it would otherwise leave the rest of a secret in the log.
          {CommandLine, " \n\t\""},
      } {}

// These per-component wrappers differ only in their table row. The non-ZRT ones always use the
// default config file name.
int ZRTLogHelper::InstallerLogSetup(const std::string& name, const bool& printHeader,
                                    const std::string& subPath) {
  return SetUpComponent(kInstaller, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::ProcessManagerLogSetup(const std::string& name, const bool& printHeader,
                                         const std::string& subPath) {
  return SetUpComponent(kProcessManager, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::LauncherAppLogSetup(const std::string& name, const bool& printHeader,
                                      const std::string& subPath) {
  return SetUpComponent(kLauncherApp, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::LogAnalyzerLogSetup(const std::string& name, const bool& printHeader,
                                      const std::string& subPath) {
  return SetUpComponent(kLogAnalyzer, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::XRULogSetup(const std::string& name, const bool& printHeader,
                              const std::string& subPath) {
  return SetUpComponent(kXRU, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::TestAppLogSetup(const std::string& name, const bool& printHeader,
                                  const std::string& subPath) {
  return SetUpComponent(kTestApp, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::BSLogSetup(const std::string& name, const bool& printHeader,
                             const std::string& subPath) {
  return SetUpComponent(kBootstrap, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::DesktopServiceLogSetup(const std::string& name, const bool& printHeader,
                                         const std::string& subPath) {
  return SetUpComponent(kDesktopService, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::ScheduledInstallerLogSetup(const std::string& name, const bool& printHeader,
                                             const std::string& subPath) {
  return SetUpComponent(kScheduledInstaller, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::XNELogSetup(const std::string& name, const bool& printHeader,
                              const std::string& subPath) {
  return SetUpComponent(kXNE, name, printHeader, subPath, kDefaultLogConfigFileName);
}

int ZRTLogHelper::ZRTLogSetup(const std::string& name, const bool& printHeader,
                              const std::string& subPath, const std::string& configFileName) {
  return SetUpComponent(kZRT, name, printHeader, subPath, configFileName);
}

int ZRTLogHelper::ZRTDelegateLogSetup(const std::string& name, const bool& printHeader,
                                      const std::string& subPath,
                                      const std::string& configFileName) {
  return SetUpComponent(kZRTDelegate, name, printHeader, subPath, configFileName);
}

// The log goes under basePath instead of the default location. Errors while preparing its file and
// folders are ignored.
int ZRTLogHelper::ZRTLogSetupWithBasePath(const std::string& basePath, const std::string& name,
                                          const bool& printHeader, const std::string& subPath,
                                          const std::string& configFileName) {
  return SetUpComponent(kZRTWithBasePath, name, printHeader, subPath, configFileName, &basePath);
}

// The row built here points into logFileName and name, so it must not outlive this call.
int ZRTLogHelper::GenericLogSetup(const std::string& name, const bool& printHeader,
                                  const std::string& subPath, const bool& inUserLocation) {
  const std::string logFileName = name + ".log";
  const ComponentLog generic{logFileName.c_str(), "JORV", name.c_str(), {}, true};
  // When inUserLocation is set, the log goes under the user's default log location instead of the
  // shared one, still inside "JORV".
  if (inUserLocation) {
    const std::string userLocation = FileUtils::GetUserDefaultLogLocation();
    return SetUpComponent(generic, name, printHeader, subPath, kDefaultLogConfigFileName,
                          &userLocation);
  }
  return SetUpComponent(generic, name, printHeader, subPath, kDefaultLogConfigFileName);
}

// Returns 0 without configuring anything when configFolder is empty or does not exist. The log
// path always comes from the installer's row. The config file is taken directly from configFolder
// rather than through ConfigFilePath, and any filesystem_error gives 0.
int ZRTLogHelper::ComponentLogSetup(const std::string& name, const std::string& appName,
                                    const std::string& configFolder) {
  try {
    if (configFolder.empty() || !boost::filesystem::exists(configFolder)) return 0;
    CreateAndSetLogFilePathPermissions(kInstaller.logFileName, kInstaller.baseFolder,
                                       logSettings.logFilePath);
    logSettings.appName = appName;
    logSettings.logComponent.loggerName = name;
    logSettings.configFilePath = configFolder + "/" + kDefaultLogConfigFileName;
    return LogSetup();
  } catch (const boost::filesystem::filesystem_error&) {
    return 0;
  }
}

// The path is set first, because CreateFilesBeside and LogSetup read logSettings.logFilePath. The
// settings are then filled in before LogSetup consumes them. With no base, the default location is
// used and the prepare result is not checked. With a base, preparation errors are swallowed.
int ZRTLogHelper::SetUpComponent(const ComponentLog& component, const std::string& name,
                                 bool printHeader, const std::string& subPath,
                                 const std::string& configFileName, const std::string* base) {
  if (base == nullptr) {
    CreateAndSetLogFilePathPermissions(component.logFileName, component.baseFolder,
                                       logSettings.logFilePath);
  } else {
    std::string& logFilePath = logSettings.logFilePath;
    logFilePath = *base;
    FileUtils::AppendPath(logFilePath, component.baseFolder);
    FileUtils::AppendPath(logFilePath, component.logFileName);
    PrepareLogFileIgnoringErrors(logFilePath);
  }
  // The extra files are created only when their folder already exists, since
  // CreateAndSetPermissionForLogFilePath never creates folders.
  CreateFilesBeside(logSettings.logFilePath, component);
  logSettings.appName = component.appName;
  logSettings.logComponent.loggerName = name;
  logSettings.logComponent.showHeader = printHeader;
  logSettings.configFilePath =
      ConfigFilePath(subPath, component.configInResourceFolder, configFileName);
  return LogSetup();
}

void ZRTLogHelper::CreateFilesBeside(const std::string& logFilePath,
                                     const ComponentLog& component) {
  for (const char* name : component.besides) {
    if (name == nullptr) continue;
    boost::filesystem::path path = boost::filesystem::path(ParentOf(logFilePath)) / name;
    CreateAndSetPermissionForLogFilePath(path);
  }
}

// For example, app parent "/A", subPath "x", inResourceFolder true and configFileName "c" give
// "/A/x/<kSetupResourceDir>/c". subPath is joined with a bare "/", and the other parts go through
// AppendPath.
std::string ZRTLogHelper::ConfigFilePath(const std::string& subPath, bool inResourceFolder,
                                         const std::string& configFileName) {
  std::string path = FileUtils::GetAppParentPath();
  if (!subPath.empty()) path += "/" + subPath;
  if (inResourceFolder) FileUtils::AppendPath(path, QvSetup::kSetupResourceDir);
  FileUtils::AppendPath(path, configFileName);
  return path;
}

// Returns 1 once configured. It returns 0 when the path or app name is empty, or when the log or
// its lock file fails the by-name check. That message goes to stderr because no log exists yet.
// The header must be filled before the component is handed to LogStatementManager. Afterwards
// LogUtils is given a callback that routes its lines through LogMessage.
int ZRTLogHelper::LogSetup() {
  if (logSettings.logFilePath.empty() || logSettings.appName.empty()) return 0;
  // A log tree with another user's links in it is refused before anything is
  // configured; the appender checks again what it opens.
  std::string reason;
  if (!NoFollow::IsSafeToOpenByName(logSettings.logFilePath, reason) ||
      !NoFollow::IsSafeToOpenByName(logSettings.logFilePath + kLockSuffix, reason)) {
    std::fprintf(stderr, "log set-up: the log is not started: %s\n", reason.c_str());
    return 0;
  }
  const std::map<std::string, std::string> environment = {
      {"LogPath", logSettings.logFilePath},
      {"AppName", logSettings.appName},
  };
  PopulateLogHeader(logSettings.logComponent);
  LogStatementManager::SetupLog(std::move(logSettings.logComponent), logSettings.configFilePath,
                                environment);
  Quoventa::ZRTUtils::LogUtils::SetupLog(
      logSettings.logComponent.loggerName,
      [](int level, const char* text) { ZRTLogHelper::LogMessage(level, text); });
  return 1;
}

// Entries are appended, so running this twice on one component repeats them. Nothing is added when
// showHeader is false.
void ZRTLogHelper::PopulateLogHeader(Quoventa::TolmUtils::LogComponent& component) {
  if (!component.showHeader) return;
  const bool root = Quoventa::ZRTUtils::ProcessUtils::IsCurrentProcessRunningAsRoot("");
  auto& entries = component.headerEntries;
  entries.emplace_back("Version", kProgramVersion);
  entries.emplace_back("OS-Name", "Mac");
  entries.emplace_back("OS-Version", Quoventa::ZRTUtils::OSUtils::GetOSVersion(""));
  entries.emplace_back("OS-Locale", Quoventa::ZRTUtils::OSUtils::GetLocale(""));
  entries.emplace_back("Running-Mode", root ? "root" : "user");
  entries.emplace_back("Build-Mode", "Release");
}

// Returns 1 when anything already exists at the path, whether a file, folder or link. It returns 0
// for an empty path, or when CreateFolders reports that it created nothing. Inspection and folder
// creation failures are thrown as filesystem_error.
int ZRTLogHelper::CreateLogFilePath(const std::string& logFilePath) {
  if (logFilePath.empty()) return 0;
  if (InspectOrThrow(logFilePath).kind != NoFollow::EntryKind::kMissing) return 1;
  const std::string folder = ParentOf(logFilePath);
  if (!folder.empty() && InspectOrThrow(folder).kind == NoFollow::EntryKind::kMissing) {
    bool created = false;
    std::error_code error;
    if (!NoFollow::CreateFolders(folder, created, error)) {
      ThrowFileSystemError("create folders", folder, error);
    }
    if (!created) return 0;
  }
  // As with any file opened here, a failure leaves it to log4cplus to complain.
  std::error_code ignored;
  (void)NoFollow::CreateEmptyFile(logFilePath, NoFollow::CreateMode::kExclusive, ignored);
  (void)NoFollow::CreateEmptyFile(logFilePath + kLockSuffix, NoFollow::CreateMode::kEmptyExisting,
                                  ignored);
  // 1 is returned whatever the two file creations above did.
  return 1;
}

// Covers four paths, each handled on its own. For "/L/JORV/ZRT.log" they are that file,
// "/L/JORV/ZRT.log.lock", "/L/JORV" and "/L". The folder above the log folder therefore also
// receives the shared folder mode.
void ZRTLogHelper::SetLogFolderFilePermissions(const std::string& logFilePath) {
  if (logFilePath.empty()) return;
  const boost::filesystem::path file(logFilePath);
  boost::filesystem::path paths[] = {
      file,
      boost::filesystem::path(logFilePath + kLockSuffix),
      file.parent_path(),
      file.parent_path().parent_path(),
  };
  for (boost::filesystem::path& path : paths) SetPermissionsToPath(path);
}

// A folder's mode is set to exactly kSharedFolderMode, while a file only gains kSharedFileBits.
// Any failure is logged as a warning and never propagates. During set-up the warning goes to the
// logger before LogSetup has configured it.
void ZRTLogHelper::SetPermissionsToPath(boost::filesystem::path& path) {
  try {
    const std::string text = path.string();
    std::error_code error;
    switch (InspectOrThrow(text).kind) {
      case NoFollow::EntryKind::kFolder:
        if (!NoFollow::SetFolderMode(text, kSharedFolderMode, error)) {
          ThrowFileSystemError("set permissions", text, error);
        }
        return;
      case NoFollow::EntryKind::kFile:
        if (!NoFollow::AddFileModeBits(text, kSharedFileBits, error)) {
          ThrowFileSystemError("add permissions", text, error);
        }
        return;
      default:
        // Missing, a link (never followed) or a special file: left alone.
        return;
    }
  } catch (const boost::filesystem::filesystem_error& e) {
    WriteLine(Quoventa::Log::Warn,
              LogStatementManager::LogStatement("[", "SetPermissionsToPath", "]", " ",
                                                "Exception occurred:", e.what()));
  }
}

// Creates the file only when its parent folder already exists, and keeps a file that is already
// there. Every failure is silent.
void ZRTLogHelper::CreateAndSetPermissionForLogFilePath(boost::filesystem::path& path) {
  try {
    const std::string text = path.string();
    if (InspectOrThrow(path.parent_path().string()).kind == NoFollow::EntryKind::kMissing) return;
    if (InspectOrThrow(text).kind == NoFollow::EntryKind::kMissing) {
      std::error_code error;
      if (!NoFollow::CreateEmptyFile(text, NoFollow::CreateMode::kExclusive, error)) return;
    }
    SetPermissionsToPath(path);
  } catch (const boost::filesystem::filesystem_error&) {
  }
}

int ZRTLogHelper::CreateAndSetLogFilePathPermissions(const std::string& fileName,
                                                     const std::string& baseFolder,
                                                     std::string& logFilePath) {
  return CreateAndSetLogFilePathPermissionsWithBasePath(FileUtils::GetDefaultLogLocation(),
                                                        fileName, baseFolder, logFilePath);
}

// Overwrites logFilePath with basePath/baseFolder/fileName and returns PrepareLogFile's result.
int ZRTLogHelper::CreateAndSetLogFilePathPermissionsWithBasePath(const std::string& basePath,
                                                                 const std::string& fileName,
                                                                 const std::string& baseFolder,
                                                                 std::string& logFilePath) {
  logFilePath = basePath;
  FileUtils::AppendPath(logFilePath, baseFolder);
  FileUtils::AppendPath(logFilePath, fileName);
  return PrepareLogFile(logFilePath);
}

// If CreateLogFilePath throws, the permission step is skipped and 0 is returned. A plain 0 return
// still applies permissions.
int ZRTLogHelper::PrepareLogFile(const std::string& logFilePath) {
  try {
    const int created = CreateLogFilePath(logFilePath);
    SetLogFolderFilePermissions(logFilePath);
    return created;
  } catch (const boost::filesystem::filesystem_error&) {
    return 0;
  }
}

// The two separate try blocks let permissions be applied even when creating the path threw.
void ZRTLogHelper::PrepareLogFileIgnoringErrors(const std::string& logFilePath) {
  try {
    CreateLogFilePath(logFilePath);
  } catch (const boost::filesystem::filesystem_error&) {
  }
  try {
    SetLogFolderFilePermissions(logFilePath);
  } catch (const boost::filesystem::filesystem_error&) {
  }
}

// try_emplace keeps the first registration of a keyword, so a later call with the same key and
// format changes nothing. The change only takes effect at the next LogSetup.
void ZRTLogHelper::InsertKeywordsToMask(const std::string& key, const FormatType& format) {
  logSettings.logComponent.keywordsToMask.try_emplace(
      GetKeywordToMask(key, format),
      Quoventa::TolmUtils::MaskProperties{maskDelimiters[format], DoQuoteMaskedVal(format)});
}

// Acts on the running Logger directly, unlike InsertKeywordsToMask, which only edits the settings
// LogSetup reads.
void ZRTLogHelper::UpdateKeywordsToMask(const std::string& key, const FormatType& format) {
  Logger::UpdateKeywordsToMask(GetKeywordToMask(key, format), maskDelimiters[format],
                               DoQuoteMaskedVal(format));
}

// For the key "pw", JsonString gives "\"pw\":" and CommandLine gives "pw=". A value outside the
// enumerators falls through and returns the key unchanged.
std::string ZRTLogHelper::GetKeywordToMask(const std::string& key, const FormatType& format) {
  switch (format) {
    case JsonString:
      return GetJsonStringKeyToMask(key);
    case RecursiveJsonString:
      return GetRecursiveJsonStringKeyToMask(key);
    case MaskedJsonStringWithValue:
      return GetMaskedJsonStringWithValueKeyToMask(key);
    case EscapedJsonString:
      return GetEscapedJsonStringKeyToMask(key);
    case CommandLine:
      return GetCommandLineKeyToMask(key);
  }
  return key;
}

std::string ZRTLogHelper::GetJsonStringKeyToMask(const std::string& key) {
  return "\"" + key + "\":";
}

std::string ZRTLogHelper::GetRecursiveJsonStringKeyToMask(const std::string& key) {
  return "\"" + key + "\":{\"";
}

std::string ZRTLogHelper::GetMaskedJsonStringWithValueKeyToMask(const std::string& key) {
  // Matches a key whose value is already the masked placeholder and is followed by a "value"
  // member. The masking then applies to that member's value.
  return "\"" + key + "\":\"*****\",\"value\":";
}

std::string ZRTLogHelper::GetEscapedJsonStringKeyToMask(const std::string& key) {
  // Matches JSON embedded inside a JSON string, where every quote is escaped. For "pw" this gives
  // \"pw\":\".
  return "\\\"" + key + "\\\":\\\"";
}

std::string ZRTLogHelper::GetCommandLineKeyToMask(const std::string& key) { return key + "="; }

// Values in escaped JSON and on command lines are masked without added quotes. All other formats
// quote the masked value.
bool ZRTLogHelper::DoQuoteMaskedVal(const FormatType& format) {
  return format != EscapedJsonString && format != CommandLine;
}

// Channel levels from 0 up to LOGLEVEL_FATAL map in order onto Trace through Fatal. Any other
// level, or null text, is dropped.
void ZRTLogHelper::LogMessage(int level, const char* text) {
  static constexpr LogLevel kByChannelLevel[] = {
      Quoventa::Log::Trace, Quoventa::Log::Debug, Quoventa::Log::Info,
      Quoventa::Log::Warn,  Quoventa::Log::Error, Quoventa::Log::Fatal,
  };
  if (level < 0 || level > LOGLEVEL_FATAL || text == nullptr) return;
  try {
    const std::string line(text);
    Logger::GenericLog(line.c_str(), kByChannelLevel[level]);
  } catch (const std::exception&) {
    // The line is lost; a log call never fails its caller.
  }
}

LogLevel ZRTLogHelper::GetLogLevel() { return Logger::GetLogLevel(); }

void ZRTLogHelper::SetLogLevel(LogLevel level) { Logger::SetLogLevel(level); }

// An unknown name throws std::out_of_range and leaves the level unchanged.
void ZRTLogHelper::SetLogLevel(const std::string& levelName) {
  const auto found = kLogLevelStringMap.find(levelName);
  if (found == kLogLevelStringMap.end()) {
    throw std::out_of_range("unordered_map::at: key not found");
  }
  Logger::SetLogLevel(found->second);
}

std::string ZRTLogHelper::GetLogLocation() {
  return (boost::filesystem::path(FileUtils::GetDefaultLogLocation()) / kDefaultLogBaseDirectory)
      .string();
}

// Returns empty when HOME is unset. Unlike GetLogLocation, the result has no base-directory part
// appended.
std::string ZRTLogHelper::GetLogLocationByHomeEnv() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::string();
  return std::string(home) + "/Library/Logs/Quoventa";
}
