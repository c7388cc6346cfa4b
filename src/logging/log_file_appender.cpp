// The log file appender over Platform::LogFile, and its factories.
#include "logging/log_file_appender.h"

#include <log4cplus/spi/factory.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace Quoventa::Log {
namespace {

// log4cplus's defaults and floor for a rolling file.
constexpr long kDefaultMaxFileSize = 10L * 1024 * 1024;
constexpr long kMinimumMaxFileSize = 200L * 1024;

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "MaxFileSize" as log4cplus reads it: a number, times 1024 with a KB suffix
// and 1024 * 1024 with an MB suffix, at least 200 KB.
long MaxFileSizeOf(const log4cplus::helpers::Properties& properties) {
  // A worked example: "5mb" is upper-cased to "5MB", atol reads 5 and the MB suffix makes 5242880;
  // "100kb" gives 102400, which is then raised to the 204800 floor. Text with no leading digits
  // reads as 0 and also ends at the floor.
  std::string text = properties.getProperty(LOG4CPLUS_TEXT("MaxFileSize"));
  if (text.empty()) return kDefaultMaxFileSize;
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  long size = std::atol(text.c_str());
  // The suffix test runs on the upper-cased text, so "kb", "Kb" and "KB" all count.
  if (EndsWith(text, "MB")) {
    size *= 1024 * 1024;
  } else if (EndsWith(text, "KB")) {
    size *= 1024;
  }
  return std::max(size, kMinimumMaxFileSize);
}

// Each registered class name gets its own factory, and the rolling flag it holds decides whether
// built appenders read the size and backup properties.
class LogFileAppenderFactory : public log4cplus::spi::AppenderFactory {
 public:
  LogFileAppenderFactory(const char* name, bool rolling) : name_(name), rolling_(rolling) {}
  log4cplus::SharedAppenderPtr createObject(
      const log4cplus::helpers::Properties& properties) override {
    return log4cplus::SharedAppenderPtr(new LogFileAppender(properties, rolling_));
  }
  const log4cplus::tstring& getTypeName() const override { return name_; }

 private:
  log4cplus::tstring name_;
  bool rolling_;
};

}  // namespace

LogFileAppender::LogFileAppender(const log4cplus::helpers::Properties& properties, bool rolling)
    : log4cplus::Appender(properties) {
  path_ = properties.getProperty(LOG4CPLUS_TEXT("File"));
  Quoventa::Platform::LogFileOptions options;
  // Options keep their LogFileOptions defaults unless the property is present.
  properties.getBool(options.append, LOG4CPLUS_TEXT("Append"));
  properties.getBool(options.immediate_flush, LOG4CPLUS_TEXT("ImmediateFlush"));
  properties.getBool(options.use_lock_file, LOG4CPLUS_TEXT("UseLockFile"));
  if (rolling) {
    options.max_size = static_cast<std::uint64_t>(MaxFileSizeOf(properties));
    properties.getInt(options.max_backups, LOG4CPLUS_TEXT("MaxBackupIndex"));
    // A MaxBackupIndex of 0 or below becomes 1, so a rolling file always keeps one backup.
    options.max_backups = std::max(options.max_backups, 1);
  }
  std::string error;
  file_ = Quoventa::Platform::LogFile::Open(path_, options, error);
  // A failed Open leaves file_ null; append then returns at once, so construction never throws
  // over the file.
  if (!file_) Report(error);
}

// destructorImpl is log4cplus's own shutdown path, which closes the appender before its members
// are destroyed.
LogFileAppender::~LogFileAppender() { destructorImpl(); }

void LogFileAppender::close() {
  // Resetting file_ releases the Platform::LogFile; closed tells log4cplus the appender is shut.
  file_.reset();
  closed = true;
}

void LogFileAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  if (!file_) return;
  std::string error;
  if (!file_->Append(formatEvent(event), error)) Report(error);
}

// The library's own trouble goes to standard error, once, never into the log
// it cannot write.
void LogFileAppender::Report(const std::string& what) {
  // Only the first failure is printed, so a file that keeps failing does not flood standard error
  // on every event.
  if (reported_) return;
  reported_ = true;
  std::fprintf(stderr, "log: the log file is not written: %s\n", what.c_str());
}

void RegisterLogFileAppenders() {
  // The function-local static runs the lambda once per process, so the factories are never
  // registered twice.
  static const bool registered = [] {
    log4cplus::spi::AppenderFactoryRegistry& registry =
        log4cplus::spi::getAppenderFactoryRegistry();
    registry.put(std::make_unique<LogFileAppenderFactory>(kLogFileAppenderName, false));
    registry.put(std::make_unique<LogFileAppenderFactory>(kRollingLogFileAppenderName, true));
    return true;
  }();
  (void)registered;
}

std::string LogFileAppenderClassFor(const std::string& className) {
  if (className == "log4cplus::FileAppender") return kLogFileAppenderName;
  if (className == "log4cplus::RollingFileAppender") return kRollingLogFileAppenderName;
  return className;
}

}  // namespace Quoventa::Log
