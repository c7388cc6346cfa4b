// The log4cplus binding behind the facade: one wrapped log4cplus logger per
// LoggerImp, the level conversions, the custom level names and the
// configuration from properties files.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include <map>
#include <optional>
#include <string>

#include "logging/qvlog.h"

namespace Quoventa::Log {

// Names of the custom levels, which lie above log4cplus's Off (60000):
// DebugDev 70000, Perf 80000, Test 90000.
inline constexpr char DEBUGDEV_LOG_LEVEL_STR[] = "DEBUGDEV";
inline constexpr char PERF_LOG_LEVEL_STR[] = "PERF";
inline constexpr char TEST_LOG_LEVEL_STR[] = "TEST";
inline constexpr char UNKNOWN_LOG_LEVEL_STR[] = "";

class LoggerImp {
 public:
  // Not valid: writes nothing.
  LoggerImp();
  explicit LoggerImp(const char* name);
  explicit LoggerImp(const log4cplus::Logger& logger);
  // The log4cplus logger and validity of the other's implementation.
  explicit LoggerImp(const Logger& other);
  // Takes over the other's log4cplus logger; validity unchanged.
  LoggerImp& operator=(const Logger& other);

  static Logger GetInstance(log4cplus::Logger logger);
  static Logger GetRoot();
  static int GetCurrentLoggers(Logger*& loggers);

  // Writes at Fatal, Error, Warn, Info, Debug or Trace; any other value is dropped.
  void Log(const char* text, LogLevel level);
  void LogFatal(const char* text);
  void LogError(const char* text);
  void LogWarn(const char* text);
  void LogInfo(const char* text);
  void LogDebug(const char* text);
  void LogTrace(const char* text);

  bool IsValid() const { return mbValid; }
  bool IsEnabledFor(LogLevel level) const;
  std::string GetName() const;
  LogLevel GetLogLevel() const;
  void SetLogLevel(LogLevel level);

  // Facade level to log4cplus level and back.
  //
  // Example: ConvertLogLevel(Trace) ⇒ 0; ConvertLogLevel(70000) ⇒ DebugDev;
  //          ConvertLogLevel(LogLevel(3)) ⇒ 20000; ConvertLogLevel(12345) ⇒ Info.
  static int ConvertLogLevel(LogLevel level);
  static LogLevel ConvertLogLevel(int level);

  static const char* LogLevelToString(LogLevel level);
  static LogLevel StringToLogLevel(const char* name);

  // Makes log4cplus ready for this process, once: registers the custom level
  // names and stops log4cplus's worker threads (see the definition). Every
  // constructor, conversion by name and configuration calls it first.
  static void RegisterCustomLogLevels();
  static const std::string& LogLevelToStringMethod(int level);
  static int StringToLogLevelMethod(const std::string& name);

  static bool mbCustomLogLevelRegistered;

 private:
  void Write(int level, const char* text);

  log4cplus::Logger mLogger;
  bool mbValid = false;
};

class LogConfiguratorImp {
 public:
  LogConfiguratorImp() = delete;

  static bool Configure(const char* file);
  static bool Configure(const char* file, const std::map<std::string, std::string>& environment);
  static bool AddRollingFileAppender(const char* loggerName, const char* fileName, LogLevel level,
                                     long maxFileSize, int maxBackupIndex, const char* pattern,
                                     bool additivity);
  static bool AddConsoleAppender(const char* loggerName, LogLevel level, const char* pattern,
                                 bool additivity);
  static bool AddDebugAppender(const char* loggerName, LogLevel level, const char* pattern,
                               bool additivity);
  static bool AddAppender(const char* loggerName, log4cplus::SharedAppenderPtr appender,
                          LogLevel level, const char* pattern, bool additivity);
  static bool RemoveAllAppenders(const char* loggerName);
  static void SetEnvironmentVariables(const std::map<std::string, std::string>& environment,
                                      std::map<std::string, std::optional<std::string>>* saved);
  static void DeleteEnvironmentVariables(const std::map<std::string, std::string>& environment);
  static const char* LogLevelToString(LogLevel level);
  static LogLevel StringToLogLevel(const char* name);
};

// The pattern of an appender added by code without one.
inline constexpr char kDefaultLogPattern[] = "%d{%Y-%m-%dT%H:%M:%S.%qZ} [%t] [%c %p] %m%n";

}  // namespace Quoventa::Log
