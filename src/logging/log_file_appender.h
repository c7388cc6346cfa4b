// The log4cplus appender of the log files: log4cplus formats, filters and
// levels each event, and the line is written through a Platform::LogFile, which
// opens, locks and rolls the file relative to its folder without following
// links. It stands in for log4cplus's own file appenders, which open every file
// by name.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/helpers/property.h>

#include <memory>
#include <string>

#include "platform/log_file.h"

namespace Quoventa::Log {

// The class names under which configurations reach the appender: one that
// never rolls (for log4cplus::FileAppender) and one that rolls (for
// log4cplus::RollingFileAppender).
inline constexpr char kLogFileAppenderName[] = "Quoventa::LogFileAppender";
inline constexpr char kRollingLogFileAppenderName[] = "Quoventa::RollingLogFileAppender";

class LogFileAppender : public log4cplus::Appender {
 public:
  // From the properties of a configuration, read as log4cplus's file
  // appenders read them: "File", "Append" (default true), "ImmediateFlush"
  // (true), "UseLockFile" (false, the lock file is File + ".lock") and, when
  // `rolling`, "MaxFileSize" (default 10MB; a number with an optional KB or MB
  // suffix, at least 200 KB) and "MaxBackupIndex" (default 1, at least 1);
  // layout, threshold and filters as every appender. A file that cannot be
  // opened safely is said once on standard error, and nothing is written.
  LogFileAppender(const log4cplus::helpers::Properties& properties, bool rolling);
  ~LogFileAppender() override;

  void close() override;

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  void Report(const std::string& what);

  std::string path_;
  std::unique_ptr<Quoventa::Platform::LogFile> file_;
  bool reported_ = false;
};

// Registers both class names with log4cplus's appender factories; once per
// process, later calls do nothing.
void RegisterLogFileAppenders();

// The class name to configure in place of `className`: ours for log4cplus's
// FileAppender and RollingFileAppender, `className` itself otherwise.
std::string LogFileAppenderClassFor(const std::string& className);

}  // namespace Quoventa::Log
