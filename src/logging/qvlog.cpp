// The logging facade: the process-wide logger, its header and masking, and the
// configurator's forwarding to the binding.
#include "logging/qvlog.h"

#include <cstdio>
#include <exception>

#include "logging/qvlog_imp.h"

namespace Quoventa::Log {
namespace {

constexpr char kMask[] = "*****";

void ReportDroppedLine(const char* why) {
  std::fprintf(stderr, "log: a line was dropped: %s\n", why);
}

// Where the text right after a keyword stands: outside any string, inside a
// JSON string, or inside a JSON string that is itself embedded, escaped, in a
// string (its quotes are written as backslash and quote).
enum class Quoting { kOutside, kString, kEscapedString };

// The keyword leaves the value inside a string when its last character is the
// quote that opens one: an odd number of quotes of that kind so far.
Quoting QuotingAfter(const std::string& keyword) {
  if (keyword.empty() || keyword.back() != '"') return Quoting::kOutside;
  size_t plain = 0;
  size_t escaped = 0;
  bool last_escaped = false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (keyword[i] != '"') continue;
    size_t backslashes = 0;
    while (backslashes < i && keyword[i - 1 - backslashes] == '\\') ++backslashes;
    last_escaped = backslashes % 2 == 1;
    ++(last_escaped ? escaped : plain);
  }
  if (last_escaped) return escaped % 2 == 1 ? Quoting::kEscapedString : Quoting::kOutside;
  return plain % 2 == 1 ? Quoting::kString : Quoting::kOutside;
}

// True when the keyword leaves the value inside an object or array it opened
// (a brace or bracket outside its strings that it does not close), as a key
// followed by an opening brace and the quote of the first inner key does.
bool OpensContainer(const std::string& keyword) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    const char c = keyword[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return depth > 0;
}

// The end of the value that starts at `start`: the first delimiter outside a
// string and outside any object or array the value holds, or the end of the
// text. Strings are skipped with their escapes; a value that starts with a brace
// or bracket (after blanks), or that lies inside one the keyword opened, runs to
// the balanced end of what it opens, so nothing nested, and no key after a
// nested value, stays in the line. A quote at the very start opens a string even
// when quotes are delimiters (a quoted command-line value).
size_t ValueEnd(const std::string& text, size_t start, Quoting quoting, bool in_container,
                const std::string& delimiters) {
  const size_t size = text.size();
  size_t i = start;
  if (quoting == Quoting::kOutside && i < size && text[i] == '"') {
    quoting = Quoting::kString;
    ++i;
  }
  const size_t first = text.find_first_not_of(" \t", start);
  int depth = 0;
  while (i < size) {
    const char c = text[i];
    switch (quoting) {
      case Quoting::kString:
        if (c == '\\') {
          i += 2;
          continue;
        }
        if (c == '"') quoting = Quoting::kOutside;
        ++i;
        continue;
      case Quoting::kEscapedString:
        if (c == '"') return i;  // the outer string ends, and the value with it
        if (c != '\\' || i + 1 >= size) {
          ++i;
          continue;
        }
        if (text[i + 1] == '"') {
          // The closing escaped quote; it is looked at again from outside.
          quoting = Quoting::kOutside;
          continue;
        }
        if (text[i + 1] == '\\') {
          // An escape of the embedded text: the encoded character after it is
          // part of the value, whatever it is.
          i += 2;
          i += (i < size && text[i] == '\\') ? 2 : 1;
          continue;
        }
        i += 2;
        continue;
      case Quoting::kOutside:
        if ((c == '{' || c == '[') && (depth > 0 || in_container || i == first)) {
          ++depth;
          ++i;
          continue;
        }
        if ((c == '}' || c == ']') && depth > 0) {
          --depth;
          ++i;
          continue;
        }
        if (depth == 0 && delimiters.find(c) != std::string::npos) return i;
        if (c == '"') quoting = Quoting::kString;
        ++i;
        continue;
    }
  }
  return size;
}

}  // namespace

// log4cplus starts its worker threads when it is loaded; they are stopped, and
// the custom level names registered, before main runs.
[[maybe_unused]] static const bool kLog4cplusPrepared =
    (LoggerImp::RegisterCustomLogLevels(), true);

Logger loggerObj;

Logger::Logger() = default;

Logger::Logger(const char* name) : mpImpl(new LoggerImp(name)) {}

Logger::Logger(void* impl) : mpImpl(static_cast<LoggerImp*>(impl)) {}

Logger::Logger(const Logger& other)
    : mpImpl(other.mpImpl != nullptr ? new LoggerImp(other) : nullptr) {}

Logger& Logger::operator=(const Logger& other) {
  if (this == &other) return *this;
  LoggerImp* copy = other.mpImpl != nullptr ? new LoggerImp(other) : nullptr;
  delete mpImpl;
  mpImpl = copy;
  return *this;
}

Logger::~Logger() { delete mpImpl; }

void Logger::InitInstance(Quoventa::TolmUtils::LogComponent&& component) {
  try {
    {
      const Logger temporary(component.loggerName.c_str());
      std::lock_guard<std::mutex> lock(loggerObj.mMutex);
      delete loggerObj.mpImpl;
      loggerObj.mpImpl = nullptr;
      loggerObj.mpImpl = new LoggerImp(temporary);
      loggerObj.mComponent = std::move(component);
    }
    loggerObj.LogHeader();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "log: the log could not be started: %s\n", e.what());
  }
}

void Logger::GenericLog(const char* text, LogLevel level) { loggerObj.Log(text, level); }

void Logger::SetLogLevel(LogLevel level) { loggerObj.SetLogLevelHelper(level); }

LogLevel Logger::GetLogLevel() { return loggerObj.GetLogLevelHelper(); }

Logger Logger::GetRoot() { return LoggerImp::GetRoot(); }

int Logger::GetCurrentLoggers(Logger*& loggers) {
  if (loggerObj.mpImpl == nullptr) return 0;
  return LoggerImp::GetCurrentLoggers(loggers);
}

void Logger::UpdateKeywordsToMask(const std::string& keyword, const std::string& delimiters,
                                  const bool& quoteValue) {
  std::lock_guard<std::mutex> lock(loggerObj.mMutex);
  loggerObj.mComponent.keywordsToMask.try_emplace(
      keyword, Quoventa::TolmUtils::MaskProperties{delimiters, quoteValue});
}

void Logger::Log(const char* text, LogLevel level) {
  try {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mpImpl == nullptr) return;
    const std::string masked = MaskMessage(text != nullptr ? text : "");
    mpImpl->Log(masked.c_str(), level);
  } catch (const std::exception& e) {
    ReportDroppedLine(e.what());
  } catch (...) {
    ReportDroppedLine("unknown exception");
  }
}

std::string Logger::MaskMessage(const std::string& text) const {
  std::string result = text;
  for (const auto& [keyword, rule] : mComponent.keywordsToMask) {
    if (keyword.empty()) continue;
    const std::string mask = rule.quoteValue ? "\"" + std::string(kMask) + "\"" : kMask;
    const Quoting quoting = QuotingAfter(keyword);
    const bool in_container = OpensContainer(keyword);
    size_t from = 0;
    for (;;) {
      const size_t found = result.find(keyword, from);
      if (found == std::string::npos) break;
      const size_t start = found + keyword.size();
      const size_t end = ValueEnd(result, start, quoting, in_container, rule.delimiters);
      result.replace(start, end - start, mask);
      from = start + mask.size();
    }
  }
  return result;
}

void Logger::LogHeader() const {
  if (mpImpl == nullptr) return;
  const std::string rule(24, '=');
  mpImpl->LogInfo((rule + " Start " + mComponent.loggerName + " " + rule).c_str());
  if (!mComponent.showHeader) return;
  for (const auto& [key, value] : mComponent.headerEntries) {
    mpImpl->LogInfo((key + " : " + value).c_str());
  }
  mpImpl->LogInfo(std::string(66, '=').c_str());
}

bool Logger::IsEnabledFor(LogLevel level) const {
  return mpImpl != nullptr && mpImpl->IsEnabledFor(level);
}

std::string Logger::GetName() const { return mpImpl != nullptr ? mpImpl->GetName() : ""; }

void Logger::SetLogLevelHelper(LogLevel level) {
  if (mpImpl != nullptr) mpImpl->SetLogLevel(level);
}

LogLevel Logger::GetLogLevelHelper() const {
  return mpImpl != nullptr ? mpImpl->GetLogLevel() : static_cast<LogLevel>(-1);
}

bool LogConfigurator::Configure(const char* file) { return LogConfiguratorImp::Configure(file); }

bool LogConfigurator::Configure(const char* file,
                                const std::map<std::string, std::string>& environment) {
  return LogConfiguratorImp::Configure(file, environment);
}

bool LogConfigurator::AddRollingFileAppender(const char* loggerName, const char* fileName,
                                             LogLevel level, long maxFileSize, int maxBackupIndex,
                                             const char* pattern, bool additivity) {
  return LogConfiguratorImp::AddRollingFileAppender(loggerName, fileName, level, maxFileSize,
                                                    maxBackupIndex, pattern, additivity);
}

bool LogConfigurator::AddConsoleAppender(const char* loggerName, LogLevel level,
                                         const char* pattern, bool additivity) {
  return LogConfiguratorImp::AddConsoleAppender(loggerName, level, pattern, additivity);
}

bool LogConfigurator::AddDebugAppender(const char* loggerName, LogLevel level, const char* pattern,
                                       bool additivity) {
  return LogConfiguratorImp::AddDebugAppender(loggerName, level, pattern, additivity);
}

bool LogConfigurator::AddAppender(const char* loggerName, log4cplus::SharedAppenderPtr appender,
                                  LogLevel level, const char* pattern, bool additivity) {
  return LogConfiguratorImp::AddAppender(loggerName, std::move(appender), level, pattern,
                                         additivity);
}

bool LogConfigurator::RemoveAllAppenders(const char* loggerName) {
  return LogConfiguratorImp::RemoveAllAppenders(loggerName);
}

void LogConfigurator::SetEnvironmentVariables(
    const std::map<std::string, std::string>& environment,
    std::map<std::string, std::optional<std::string>>* saved) {
  LogConfiguratorImp::SetEnvironmentVariables(environment, saved);
}

void LogConfigurator::DeleteEnvironmentVariables(
    const std::map<std::string, std::string>& environment) {
  LogConfiguratorImp::DeleteEnvironmentVariables(environment);
}

const char* LogConfigurator::LogLevelToString(LogLevel level) {
  return LogConfiguratorImp::LogLevelToString(level);
}

LogLevel LogConfigurator::StringToLogLevel(const char* name) {
  return LogConfiguratorImp::StringToLogLevel(name);
}

}  // namespace Quoventa::Log
