// The application's one door to its log: the process-wide Logger over log4cplus,
// with its start header and the masking of sensitive values, and the static
// LogConfigurator. Nothing here includes log4cplus; the binding lives in
// qvlog_imp.
//
// A logging call never throws into its caller and does nothing until the log is
// started (Logger::InitInstance).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace log4cplus {
class Appender;
namespace helpers {
template <class T>
class SharedObjectPtr;
}  // namespace helpers
typedef helpers::SharedObjectPtr<Appender> SharedAppenderPtr;
}  // namespace log4cplus

namespace Quoventa::TolmUtils {

// The mask rule of one keyword.
struct MaskProperties {
  // Characters that end an unquoted value (a set, not a sequence).
  std::string delimiters;
  // Whether the mask is written between double quotes.
  bool quoteValue = false;
};

// What a component hands to the logger when its log starts.
struct LogComponent {
  // Name of the log4cplus logger and of the header's start line.
  std::string loggerName;
  // Whether the header entries and the closing line follow the start line.
  bool showHeader = false;
  // Keyword (the literal text before a value to hide, never empty) to its rule.
  std::unordered_map<std::string, MaskProperties> keywordsToMask;
  // Header lines, key and value, in insertion order.
  std::vector<std::pair<std::string, std::string>> headerEntries;
};

}  // namespace Quoventa::TolmUtils

namespace Quoventa::Log {

// One bit per level. -1 stands for "no level set"; any other value that is not
// listed is treated as Info by the level conversions and dropped by Log.
enum LogLevel : std::int32_t {
  Off = 0,
  Fatal = 1,
  Error = 2,
  Warn = 4,
  Info = 8,
  Debug = 16,
  Trace = 32,
  DebugDev = 64,
  Test = 128,
  Perf = 256,
};

class LoggerImp;

class Logger {
 public:
  // No implementation: every operation does nothing.
  Logger();
  // The log4cplus logger of that name.
  explicit Logger(const char* name);
  // Adopts `impl` (a LoggerImp*); null gives a logger without implementation.
  explicit Logger(void* impl);
  // Same log4cplus logger; the component is not copied.
  Logger(const Logger& other);
  Logger& operator=(const Logger& other);
  ~Logger();

  // Starts the process-wide log: the logger named by the component, its masks
  // (replacing any added before) and header; writes the header.
  static void InitInstance(Quoventa::TolmUtils::LogComponent&& component);

  // Writes `text` at `level` to the process-wide logger, masked. Lines at
  // DebugDev, Test, Perf, Off or any value that is not a single level are
  // dropped, as is every line before InitInstance.
  static void GenericLog(const char* text, LogLevel level);

  // Threshold of the process-wide logger; GetLogLevel gives -1 before the log
  // is started or when the logger has no level of its own.
  static void SetLogLevel(LogLevel level);
  static LogLevel GetLogLevel();

  // A logger over log4cplus's root logger, with an empty component.
  static Logger GetRoot();

  // 0 before the log is started (`loggers` untouched). Otherwise an array,
  // allocated with new[] and owned by the caller (delete[]), of one logger per
  // log4cplus logger; the result is its length.
  static int GetCurrentLoggers(Logger*& loggers);

  // Adds a mask rule to the running log. A keyword that already has a rule
  // keeps its first one.
  static void UpdateKeywordsToMask(const std::string& keyword, const std::string& delimiters,
                                   const bool& quoteValue);

  // Masks `text` and writes it at `level`; holds the logger's mutex throughout.
  void Log(const char* text, LogLevel level);

  // `text` with the value after every keyword replaced by "*****" (in double
  // quotes when the rule says so). A value ends at the first of its rule's
  // delimiters that lies outside a double-quoted string (escapes skipped) and
  // outside any object or array the value holds, so a delimiter inside a quoted
  // secret does not end it early and an object or array is masked whole.
  //
  // Example: keyword "\"pw\":", delimiters "\n,}", quoted:
  //   {"pw":"a,b","u":1} ⇒ {"pw":"*****","u":1}
  //   {"pw":{"x":"s1","y":"s2"},"u":1} ⇒ {"pw":"*****","u":1}
  std::string MaskMessage(const std::string& text) const;

  // Writes the start line and, when the component asks for it, the header
  // entries and the closing line, at Info and unmasked.
  void LogHeader() const;

  bool IsEnabledFor(LogLevel level) const;
  std::string GetName() const;
  void SetLogLevelHelper(LogLevel level);
  LogLevel GetLogLevelHelper() const;

 private:
  friend class LoggerImp;

  LoggerImp* mpImpl = nullptr;
  std::mutex mMutex;
  Quoventa::TolmUtils::LogComponent mComponent;
};

// The process-wide logger: built before main without implementation, started
// by InitInstance, destroyed at exit.
extern Logger loggerObj;

// Configuration of log4cplus. Each call reports success whatever log4cplus did
// with it; log4cplus writes its own complaints to standard error.
class LogConfigurator {
 public:
  LogConfigurator() = delete;

  // Configures log4cplus from a properties file. The variables of
  // `environment` are set while the file is read and afterwards restored as
  // they were (a variable that was not set is unset again). log4cplus's
  // FileAppender and RollingFileAppender are written by our LogFileAppender,
  // with the same properties (logging/log_file_appender.h).
  static bool Configure(const char* file);
  static bool Configure(const char* file, const std::map<std::string, std::string>& environment);

  // Appenders added by code, on the named logger (the root logger when the name
  // is null or empty), which also gets `level` and `additivity`. A null
  // pattern means "%d{%Y-%m-%dT%H:%M:%S.%qZ} [%t] [%c %p] %m%n". The rolling
  // file appender is our LogFileAppender, with a lock file.
  static bool AddRollingFileAppender(const char* loggerName, const char* fileName, LogLevel level,
                                     long maxFileSize, int maxBackupIndex, const char* pattern,
                                     bool additivity);
  static bool AddConsoleAppender(const char* loggerName, LogLevel level, const char* pattern,
                                 bool additivity);
  // There is no debugger output on this platform: does nothing.
  static bool AddDebugAppender(const char* loggerName, LogLevel level, const char* pattern,
                               bool additivity);
  static bool AddAppender(const char* loggerName, log4cplus::SharedAppenderPtr appender,
                          LogLevel level, const char* pattern, bool additivity);
  static bool RemoveAllAppenders(const char* loggerName);

  // Sets every variable of `environment`; when `saved` is given, records each
  // one's previous value there first (nullopt: it was not set).
  static void SetEnvironmentVariables(const std::map<std::string, std::string>& environment,
                                      std::map<std::string, std::optional<std::string>>* saved);
  // Removes every named variable from the environment.
  static void DeleteEnvironmentVariables(const std::map<std::string, std::string>& environment);

  // Level names as log4cplus knows them, the custom ones ("DEBUGDEV", "TEST",
  // "PERF") included. An unknown name gives -1.
  static const char* LogLevelToString(LogLevel level);
  static LogLevel StringToLogLevel(const char* name);
};

}  // namespace Quoventa::Log
