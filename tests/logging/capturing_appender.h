// A log4cplus appender that keeps every event it receives, for tests that check
// what reaches log4cplus: level, logger name and the exact message text.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <string>
#include <vector>

namespace QvTest {

struct CapturedEvent {
  int level;
  std::string logger;
  std::string message;
};

class CapturingAppender : public log4cplus::Appender {
 public:
  ~CapturingAppender() override { destructorImpl(); }
  void close() override { closed = true; }

  std::vector<CapturedEvent> events;

  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const CapturedEvent& event : events) messages.push_back(event.message);
    return messages;
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    events.push_back({event.getLogLevel(), event.getLoggerName(), event.getMessage()});
  }
};

// Attaches a capturing appender to a log4cplus logger (the root logger when
// the name is empty) for its lifetime.
class CapturedLog {
 public:
  explicit CapturedLog(const std::string& logger = std::string())
      : logger_(logger.empty() ? log4cplus::Logger::getRoot()
                               : log4cplus::Logger::getInstance(logger)),
        appender_(new CapturingAppender) {
    logger_.addAppender(log4cplus::SharedAppenderPtr(appender_.get()));
  }
  ~CapturedLog() { logger_.removeAppender(log4cplus::SharedAppenderPtr(appender_.get())); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<CapturedEvent>& events() { return appender_->events; }
  std::vector<std::string> Messages() const { return appender_->Messages(); }
  void Clear() { appender_->events.clear(); }

 private:
  log4cplus::Logger logger_;
  // Shared with log4cplus, so a reset of its configuration cannot free it early.
  log4cplus::helpers::SharedObjectPtr<CapturingAppender> appender_;
};

}  // namespace QvTest
