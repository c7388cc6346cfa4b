// The log4cplus binding: LoggerImp and LogConfiguratorImp.
#include "logging/qvlog_imp.h"

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/layout.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/loglevel.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "logging/log_file_appender.h"

// Exported by log4cplus 2.0 but not declared in its public headers: joins and
// destroys the worker threads of its internal pool (used only for appenders
// configured with AsyncAppend).
namespace log4cplus {
void shutdownThreadPool();
}  // namespace log4cplus

namespace Quoventa::Log {
namespace {

struct LevelRow {
  LogLevel facade;
  int library;
};

// The facade's levels and log4cplus's; the custom ones lie above Off.
constexpr LevelRow kLevels[] = {
    {static_cast<LogLevel>(-1), log4cplus::NOT_SET_LOG_LEVEL},
    {Off, log4cplus::OFF_LOG_LEVEL},
    {Fatal, log4cplus::FATAL_LOG_LEVEL},
    {Error, log4cplus::ERROR_LOG_LEVEL},
    {Warn, log4cplus::WARN_LOG_LEVEL},
    {Info, log4cplus::INFO_LOG_LEVEL},
    {Debug, log4cplus::DEBUG_LOG_LEVEL},
    {Trace, log4cplus::TRACE_LOG_LEVEL},
    {DebugDev, 70000},
    {Test, 90000},
    {Perf, 80000},
};

struct NamedLevel {
  int library;
  const char* name;
};

constexpr NamedLevel kCustomLevels[] = {
    {70000, DEBUGDEV_LOG_LEVEL_STR},
    {80000, PERF_LOG_LEVEL_STR},
    {90000, TEST_LOG_LEVEL_STR},
};

// log4cplus keeps references to the names it is given and may ask for them
// while it shuts down after this library's statics are gone, so the texts are
// never destroyed.
const std::string& NameText(const char* name) {
  // Allocated once and never deleted, so the references NameText hands out stay valid for the rest
  // of the process.
  static const auto* texts = new std::map<std::string, std::string>{
      {DEBUGDEV_LOG_LEVEL_STR, DEBUGDEV_LOG_LEVEL_STR},
      {PERF_LOG_LEVEL_STR, PERF_LOG_LEVEL_STR},
      {TEST_LOG_LEVEL_STR, TEST_LOG_LEVEL_STR},
      {UNKNOWN_LOG_LEVEL_STR, UNKNOWN_LOG_LEVEL_STR},
  };
  // at throws std::out_of_range for a name missing from the map; the callers in this file pass
  // only the four constants.
  return texts->at(name);
}

void ReportFailure(const char* what, const char* detail) {
  // Failures go to standard error only; every caller in this file still returns true.
  std::fprintf(stderr, "log: %s failed: %s\n", what, detail);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // Example: EndsWith("x.AsyncAppend", ".AsyncAppend") is true; a suffix longer than the text
  // gives false without calling compare.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// True for the key that names an appender's class: "log4cplus.appender." and
// the appender's name, without a further dot.
bool IsAppenderClassKey(const log4cplus::tstring& key) {
  static const log4cplus::tstring prefix = LOG4CPLUS_TEXT("log4cplus.appender.");
  // Example: "log4cplus.appender.FILE" matches, "log4cplus.appender.FILE.layout" has a further dot
  // and does not, and the bare prefix fails the size test.
  return key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
         key.find('.', prefix.size()) == log4cplus::tstring::npos;
}

// Reads the properties file and configures the default hierarchy from it. The
// process runs on one thread, so appends are kept synchronous: the worker pool
// is gone, and an appender set to AsyncAppend would hand its lines to it. Log
// files are written by our appender, never by log4cplus's, which open them by
// name.
void ConfigureFromFile(const char* file) {
  // Runs before the configurator builds any appender from the file.
  RegisterLogFileAppenders();
  log4cplus::helpers::Properties properties(LOG4CPLUS_C_STR_TO_TSTRING(file));
  for (const log4cplus::tstring& key : properties.propertyNames()) {
    if (key == LOG4CPLUS_TEXT("log4cplus.threadPoolSize")) {
      // Dropping the key keeps the file from resizing the pool that RegisterCustomLogLevels
      // stopped.
      properties.removeProperty(key);
    } else if (EndsWith(key, LOG4CPLUS_TEXT(".AsyncAppend"))) {
      // Example: log4cplus.appender.MAIN.AsyncAppend=true becomes false, so MAIN appends on the
      // calling thread.
      properties.setProperty(key, LOG4CPLUS_TEXT("false"));
    } else if (IsAppenderClassKey(key)) {
      // Example: the key log4cplus.appender.MAIN gets, as its class, whatever
      // LogFileAppenderClassFor returns for the class the file named.
      properties.setProperty(key, LogFileAppenderClassFor(properties.getProperty(key)));
    }
  }
  // Configures the default hierarchy, the same one that Logger::getInstance and getRoot serve
  // elsewhere in this file.
  log4cplus::PropertyConfigurator configurator(properties, log4cplus::Logger::getDefaultHierarchy(),
                                               0);
  configurator.configure();
}

// Puts saved variables back, in ascending order of name, when it goes away.
class EnvironmentRestorer {
 public:
  explicit EnvironmentRestorer(std::map<std::string, std::optional<std::string>>& saved)
      : saved_(saved) {}
  // Runs when the try block in Configure ends, normally or by exception, so the overridden
  // variables do not outlive the configuration.
  ~EnvironmentRestorer() {
    for (const auto& [name, value] : saved_) {
      // A variable that did not exist before is removed again rather than set to an empty value.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // No copies, so one object puts the variables back, once.
  EnvironmentRestorer(const EnvironmentRestorer&) = delete;
  EnvironmentRestorer& operator=(const EnvironmentRestorer&) = delete;

 private:
  // Held by reference because the map is filled after construction; the map must outlive this
  // object.
  std::map<std::string, std::optional<std::string>>& saved_;
};

log4cplus::Logger LoggerByName(const char* name) {
  // Both a null pointer and an empty name select the root logger.
  if (name == nullptr || name[0] == '\0') return log4cplus::Logger::getRoot();
  return log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(name));
}

}  // namespace

// Shared by every LoggerImp and set by the first RegisterCustomLogLevels call; nothing in this
// file resets it.
bool LoggerImp::mbCustomLogLevelRegistered = false;

// mLogger stays default-constructed and mbValid false, so writes are dropped and the queries
// return empty or -1 answers.
LoggerImp::LoggerImp() { RegisterCustomLogLevels(); }

LoggerImp::LoggerImp(const char* name) : mbValid(true) {
  RegisterCustomLogLevels();
  // A null name becomes the empty name passed to getInstance; unlike LoggerByName, it is not
  // mapped to the root logger here.
  mLogger = log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(name != nullptr ? name : ""));
}

LoggerImp::LoggerImp(const log4cplus::Logger& logger) : mLogger(logger), mbValid(true) {
  RegisterCustomLogLevels();
}

LoggerImp::LoggerImp(const Logger& other) {
  RegisterCustomLogLevels();
  // A facade logger without implementation leaves this one not valid.
  if (other.mpImpl != nullptr) {
    mLogger = other.mpImpl->mLogger;
    mbValid = other.mpImpl->mbValid;
  }
}

LoggerImp& LoggerImp::operator=(const Logger& other) {
  // Skips a null implementation and assignment from itself.
  if (other.mpImpl != nullptr && other.mpImpl != this) mLogger = other.mpImpl->mLogger;
  return *this;
}

Logger LoggerImp::GetInstance(log4cplus::Logger logger) {
  // The new implementation reaches the facade Logger through its void* constructor.
  return Logger(static_cast<void*>(new LoggerImp(logger)));
}

Logger LoggerImp::GetRoot() {
  RegisterCustomLogLevels();
  return GetInstance(log4cplus::Logger::getRoot());
}

int LoggerImp::GetCurrentLoggers(Logger*& loggers) {
  RegisterCustomLogLevels();
  const log4cplus::LoggerList list = log4cplus::Logger::getCurrentLoggers();
  // make_unique of an array allocates with new[], so the caller frees the released pointer with
  // delete[]; an empty list still yields a zero-length array and a count of 0.
  auto array = std::make_unique<Logger[]>(list.size());
  for (size_t i = 0; i < list.size(); ++i) array[i] = GetInstance(list[i]);
  loggers = array.release();
  return static_cast<int>(list.size());
}

void LoggerImp::Log(const char* text, LogLevel level) {
  if (!mbValid) return;
  // DebugDev, Perf, Test, Off and any other value take the default branch and write nothing.
  switch (level) {
    case Fatal:
      return LogFatal(text);
    case Error:
      return LogError(text);
    case Warn:
      return LogWarn(text);
    case Info:
      return LogInfo(text);
    case Debug:
      return LogDebug(text);
    case Trace:
      return LogTrace(text);
    default:
      return;
  }
}

void LoggerImp::LogFatal(const char* text) { Write(log4cplus::FATAL_LOG_LEVEL, text); }
void LoggerImp::LogError(const char* text) { Write(log4cplus::ERROR_LOG_LEVEL, text); }
void LoggerImp::LogWarn(const char* text) { Write(log4cplus::WARN_LOG_LEVEL, text); }
void LoggerImp::LogInfo(const char* text) { Write(log4cplus::INFO_LOG_LEVEL, text); }
void LoggerImp::LogDebug(const char* text) { Write(log4cplus::DEBUG_LOG_LEVEL, text); }
void LoggerImp::LogTrace(const char* text) { Write(log4cplus::TRACE_LOG_LEVEL, text); }

void LoggerImp::Write(int level, const char* text) {
  // macro_forced_log does not test the level itself, so this check is the only filter; a null text
  // is dropped.
  if (!mbValid || text == nullptr || !mLogger.isEnabledFor(level)) return;
  // The file, line and function recorded are those of Write, not of the caller.
  log4cplus::detail::macro_forced_log(mLogger, level, text, __FILE__, __LINE__, __func__);
}

bool LoggerImp::IsEnabledFor(LogLevel level) const {
  // Example: log4cplus enables a level at or above the logger's, so for a logger set to Off
  // (60000), Perf (80000) is enabled while Fatal (50000) is not.
  return mbValid && mLogger.isEnabledFor(ConvertLogLevel(level));
}

// An implementation that is not valid may hold no log4cplus logger at all, so it
// answers as a facade logger without implementation does.
std::string LoggerImp::GetName() const { return mbValid ? mLogger.getName() : std::string(); }

LogLevel LoggerImp::GetLogLevel() const {
  // -1 is also what a valid logger without its own level reports, through the NOT_SET row of
  // kLevels.
  return mbValid ? ConvertLogLevel(mLogger.getLogLevel()) : static_cast<LogLevel>(-1);
}

void LoggerImp::SetLogLevel(LogLevel level) {
  // A level missing from kLevels sets INFO_LOG_LEVEL.
  if (mbValid) mLogger.setLogLevel(ConvertLogLevel(level));
}

int LoggerImp::ConvertLogLevel(LogLevel level) {
  // Linear search, first match wins. Example: Warn gives 30000; a value in no row gives 20000
  // (INFO).
  for (const LevelRow& row : kLevels) {
    if (row.facade == level) return row.library;
  }
  return log4cplus::INFO_LOG_LEVEL;
}

LogLevel LoggerImp::ConvertLogLevel(int level) {
  // Example: 80000 gives Perf, -1 gives the facade's -1 level, 12345 gives Info.
  for (const LevelRow& row : kLevels) {
    if (row.library == level) return row.facade;
  }
  return Info;
}

const char* LoggerImp::LogLevelToString(LogLevel level) {
  RegisterCustomLogLevels();
  // For the custom levels the text comes from NameText, whose strings are never freed, so the
  // returned pointer stays usable after the call.
  return log4cplus::getLogLevelManager().toString(ConvertLogLevel(level)).c_str();
}

LogLevel LoggerImp::StringToLogLevel(const char* name) {
  RegisterCustomLogLevels();
  // Example: "PERF" gives 80000 and then Perf; a name missing from the custom table gets
  // NOT_SET_LOG_LEVEL from StringToLogLevelMethod, which converts to the facade's -1 level.
  return ConvertLogLevel(log4cplus::getLogLevelManager().fromString(
      LOG4CPLUS_C_STR_TO_TSTRING(name != nullptr ? name : "")));
}

void LoggerImp::RegisterCustomLogLevels() {
  if (mbCustomLogLevelRegistered) return;
  // The flag is set before the work, so later calls return at once even if this one throws, and
  // the two methods are never pushed twice.
  mbCustomLogLevelRegistered = true;
  // Debian's log4cplus starts a pool of worker threads when it is loaded. This
  // program runs on one thread (it forks to launch the installer), and nothing
  // here appends asynchronously, so the pool is stopped before any use.
  log4cplus::shutdownThreadPool();
  log4cplus::LogLevelManager& manager = log4cplus::getLogLevelManager();
  // The pushed methods let log4cplus turn 70000, 80000 and 90000 into names and back, including
  // when a properties file names a level.
  manager.pushToStringMethod(&LoggerImp::LogLevelToStringMethod);
  manager.pushFromStringMethod(&LoggerImp::StringToLogLevelMethod);
}

const std::string& LoggerImp::LogLevelToStringMethod(int level) {
  for (const NamedLevel& row : kCustomLevels) {
    if (row.library == level) return NameText(row.name);
  }
  return NameText(UNKNOWN_LOG_LEVEL_STR);
}

int LoggerImp::StringToLogLevelMethod(const std::string& name) {
  for (const NamedLevel& row : kCustomLevels) {
    // Exact, case-sensitive comparison: "PERF" matches, while "perf" falls through to
    // NOT_SET_LOG_LEVEL.
    if (name == row.name) return row.library;
  }
  return log4cplus::NOT_SET_LOG_LEVEL;
}

// An empty map leaves the environment untouched.
bool LogConfiguratorImp::Configure(const char* file) { return Configure(file, {}); }

bool LogConfiguratorImp::Configure(const char* file,
                                   const std::map<std::string, std::string>& environment) {
  try {
    // Custom level names must be known before a file that uses them is read.
    LoggerImp::RegisterCustomLogLevels();
    std::map<std::string, std::optional<std::string>> saved;
    // Declared after saved so it is destroyed first, while the map it reads still exists.
    EnvironmentRestorer restorer(saved);
    // Records each variable's old value in saved before overwriting it, for the restorer.
    if (!environment.empty()) SetEnvironmentVariables(environment, &saved);
    ConfigureFromFile(file != nullptr ? file : "");
  } catch (const std::exception& e) {
    ReportFailure("configuration", e.what());
  } catch (...) {
    ReportFailure("configuration", "unknown exception");
  }
  // True in every case; failures show only as a line on standard error.
  return true;
}

bool LogConfiguratorImp::AddRollingFileAppender(const char* loggerName, const char* fileName,
                                                LogLevel level, long maxFileSize,
                                                int maxBackupIndex, const char* pattern,
                                                bool additivity) {
  try {
    LoggerImp::RegisterCustomLogLevels();
    log4cplus::helpers::Properties properties;
    // Keys carry the appender.FILE. prefix so getPropertySubset can strip it; LogFileAppender sees
    // MaxBackupIndex, MaxFileSize, File and UseLockFile.
    properties.setProperty(LOG4CPLUS_TEXT("appender.FILE.MaxBackupIndex"),
                           std::to_string(maxBackupIndex));
    properties.setProperty(LOG4CPLUS_TEXT("appender.FILE.MaxFileSize"),
                           std::to_string(maxFileSize));
    properties.setProperty(LOG4CPLUS_TEXT("appender.FILE.File"),
                           LOG4CPLUS_C_STR_TO_TSTRING(fileName != nullptr ? fileName : ""));
    properties.setProperty(LOG4CPLUS_TEXT("appender.FILE.UseLockFile"), LOG4CPLUS_TEXT("true"));
    log4cplus::SharedAppenderPtr appender(
        new LogFileAppender(properties.getPropertySubset(LOG4CPLUS_TEXT("appender.FILE.")), true));
    // The level goes on the logger, not on the appender.
    AddAppender(loggerName, appender, level, pattern, additivity);
  } catch (const std::exception& e) {
    ReportFailure("rolling file appender", e.what());
  }
  return true;
}

bool LogConfiguratorImp::AddConsoleAppender(const char* loggerName, LogLevel level,
                                            const char* pattern, bool additivity) {
  try {
    // With both flags false, log4cplus's ConsoleAppender writes to standard output without
    // flushing after each event.
    log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(false, false));
    AddAppender(loggerName, appender, level, pattern, additivity);
  } catch (const std::exception& e) {
    ReportFailure("console appender", e.what());
  }
  return true;
}

bool LogConfiguratorImp::AddDebugAppender(const char* /*loggerName*/, LogLevel /*level*/,
                                          const char* /*pattern*/, bool /*additivity*/) {
  return true;
}

bool LogConfiguratorImp::AddAppender(const char* loggerName, log4cplus::SharedAppenderPtr appender,
                                     LogLevel level, const char* pattern, bool additivity) {
  try {
    LoggerImp::RegisterCustomLogLevels();
    // The layout is set before the appender is attached, so the first line it writes already uses
    // the pattern.
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(
        LOG4CPLUS_C_STR_TO_TSTRING(pattern != nullptr ? pattern : kDefaultLogPattern)));
    log4cplus::Logger logger = LoggerByName(loggerName);
    // With additivity false, this logger's events stop here instead of also reaching its parents'
    // appenders.
    logger.setAdditivity(additivity);
    logger.addAppender(appender);
    // Replaces any earlier level of the logger, including one set by a configured file.
    logger.setLogLevel(LoggerImp::ConvertLogLevel(level));
  } catch (const std::exception& e) {
    ReportFailure("appender", e.what());
  }
  return true;
}

bool LogConfiguratorImp::RemoveAllAppenders(const char* loggerName) {
  try {
    // A null or empty name clears the root logger's appenders.
    LoggerByName(loggerName).removeAllAppenders();
  } catch (const std::exception& e) {
    ReportFailure("removing appenders", e.what());
  }
  return true;
}

void LogConfiguratorImp::SetEnvironmentVariables(
    const std::map<std::string, std::string>& environment,
    std::map<std::string, std::optional<std::string>>* saved) {
  for (const auto& [name, value] : environment) {
    // With a null saved, variables are overwritten and nothing is recorded for restoring.
    if (saved != nullptr) {
      // getenv runs before setenv, so saved keeps the value from before this call; a missing
      // variable is saved as nullopt.
      const char* previous = std::getenv(name.c_str());
      (*saved)[name] = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }
}

void LogConfiguratorImp::DeleteEnvironmentVariables(
    const std::map<std::string, std::string>& environment) {
  // Only the names are used; the values are ignored.
  for (const auto& entry : environment) unsetenv(entry.first.c_str());
}

const char* LogConfiguratorImp::LogLevelToString(LogLevel level) {
  // Forwards, so the custom levels get registered on this path too.
  return LoggerImp::LogLevelToString(level);
}

LogLevel LogConfiguratorImp::StringToLogLevel(const char* name) {
  return LoggerImp::StringToLogLevel(name);
}

}  // namespace Quoventa::Log
