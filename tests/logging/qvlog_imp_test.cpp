/*
 * Tests the layer under the logging facade. LoggerImp maps facade levels onto log4cplus levels and
 * writes through a named log4cplus logger. LogConfigurator reads property files, sets variables
 * for their reading, adds rolling file appenders by code and converts level names. Level behaviour
 * is checked from tables: a facade value goes in and its log4cplus value is compared, then
 * converted back. Output is checked through a CapturedLog on the logger's name or by reading the
 * file an appender wrote. Thread counts are read from /proc/self/task, so those checks need Linux.
 */
#include "logging/qvlog_imp.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "logging/capturing_appender.h"
#include "logging/log_layout.h"
#include "support/test_support.h"

namespace {

using namespace Quoventa::Log;
using QvTest::CapturedLog;
using QvTest::ReadFile;
using QvTest::ScopedEnv;
using QvTest::TempDir;
using QvTest::WriteFile;

// Casts a raw number to LogLevel so tables can hold values that are no single level, such as 3,
// 512 or -2.
LogLevel L(int value) { return static_cast<LogLevel>(value); }

// Counts the entries of /proc/self/task, one per thread of this process, skipping names that start
// with a dot ("." and ".."). Returns -1 when the folder cannot be opened.
int ThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// A joined thread can stay listed for a moment while the kernel finishes its
// exit, so the count is read again for a short while before it counts.
int SettledThreadCount() {
  int count = ThreadCount();
  // At most 200 retries 10 ms apart, about two seconds. The loop stops as soon as only the calling
  // thread is left; otherwise the last count is returned and the test fails on it.
  for (int i = 0; i < 200 && count != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

// Keeps an unset variable (nullopt) apart from one set to the empty string, which the
// variable-restoring rows need.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Each facade level is a single bit mapped to one log4cplus value, and -1 maps to -1 both ways.
// Anything else falls back to Info. For example 3 (two bits) converts to 20000, and 20000 converts
// back to 8, not 3.
TEST(ConvertLogLevel, FacadeToLibraryAndBack) {
  struct Case {
    int facade;
    int library;
    int back;  // the facade level the library level converts back to
  } cases[] = {
      {-1, -1, -1},
      {0, 60000, 0},
      {1, 50000, 1},
      {2, 40000, 2},
      {4, 30000, 4},
      {8, 20000, 8},
      {16, 10000, 16},
      {32, 0, 32},
      {64, 70000, 64},
      {128, 90000, 128},
      {256, 80000, 256},
      // Not a single level: Info both ways.
      {3, 20000, 8},
      {512, 20000, 8},
      {-2, 20000, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoggerImp::ConvertLogLevel(L(c.facade)), c.library) << "facade=" << c.facade;
    EXPECT_EQ(LoggerImp::ConvertLogLevel(c.library), L(c.back)) << "library=" << c.library;
  }
  // Log4cplus values outside the table, including negative ones other than -1, also come back as
  // Info.
  for (int library : {12345, 100000, -5}) {
    EXPECT_EQ(LoggerImp::ConvertLogLevel(library), Info) << "library=" << library;
  }
}

// The custom names DEBUGDEV, PERF and TEST convert both ways like the standard ones.
TEST(LogLevelNames, CustomNamesBothWays) {
  struct Case {
    int facade;
    const char* name;
  } cases[] = {
      {64, "DEBUGDEV"}, {256, "PERF"}, {128, "TEST"}, {8, "INFO"},
      {32, "TRACE"},    {1, "FATAL"},  {0, "OFF"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(LogConfigurator::LogLevelToString(L(c.facade)), c.name) << "facade=" << c.facade;
    EXPECT_EQ(LogConfigurator::StringToLogLevel(c.name), L(c.facade)) << "name=" << c.name;
  }
  // The custom names are matched exactly.
  EXPECT_EQ(LoggerImp::StringToLogLevelMethod("debugdev"), log4cplus::NOT_SET_LOG_LEVEL);
  // The method gives an empty name for the standard value 20000, while LogLevelToString still
  // gives "INFO" for facade level 8.
  EXPECT_EQ(LoggerImp::LogLevelToStringMethod(20000), "");
  EXPECT_EQ(LogConfigurator::StringToLogLevel("NO-SUCH-LEVEL"), L(-1));
}

// The threshold is set to Trace so that it lets every written level through, and only Log's own
// filter decides. Only Fatal (1) through Trace (32) are written, as 50000 down to 0. Off, the
// custom levels, -1 and the two-bit value 3 produce no event.
TEST(LoggerImp, WritesOnlyTheSixLevels) {
  CapturedLog captured("imp.levels");
  LoggerImp imp("imp.levels");
  imp.SetLogLevel(Trace);
  struct Case {
    int facade;
    int written;  // log4cplus level of the event, or -1 for none
  } cases[] = {
      {1, 50000}, {2, 40000}, {4, 30000}, {8, 20000}, {16, 10000}, {32, 0},
      {0, -1},    {64, -1},   {128, -1},  {256, -1},  {-1, -1},    {3, -1},
  };
  for (const Case& c : cases) {
    captured.Clear();
    imp.Log("line", L(c.facade));
    if (c.written < 0) {
      EXPECT_TRUE(captured.events().empty()) << "facade=" << c.facade;
    } else {
      ASSERT_EQ(captured.events().size(), 1u) << "facade=" << c.facade;
      EXPECT_EQ(captured.events()[0].level, c.written) << "facade=" << c.facade;
      EXPECT_EQ(captured.events()[0].message, "line");
    }
  }
  // Perf lies above Off, so a logger at Perf passes it; Log still drops it.
  imp.SetLogLevel(Trace);
  captured.Clear();
  imp.Log("perf", Perf);
  EXPECT_TRUE(captured.events().empty());
}

TEST(LoggerImp, ThresholdAndValidity) {
  LoggerImp imp("imp.threshold");
  EXPECT_EQ(imp.GetLogLevel(), L(-1));  // no level of its own yet
  // Setting the two-bit value 3 stores Info (20000), so Warn passes and Debug does not.
  imp.SetLogLevel(L(3));
  EXPECT_EQ(log4cplus::Logger::getInstance("imp.threshold").getLogLevel(), 20000);
  EXPECT_EQ(imp.GetLogLevel(), Info);
  EXPECT_TRUE(imp.IsEnabledFor(Warn));
  EXPECT_FALSE(imp.IsEnabledFor(Debug));

  // A default-constructed LoggerImp wraps no logger. It reports itself invalid, has an empty name
  // and level -1, and is enabled for nothing, not even Fatal.
  LoggerImp invalid;
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_EQ(invalid.GetName(), "");
  EXPECT_EQ(invalid.GetLogLevel(), L(-1));
  EXPECT_FALSE(invalid.IsEnabledFor(Fatal));
}

class Configuration : public ::testing::Test {
 protected:
  // Each call overwrites the same qv.logconfig in the fixture's temporary folder and returns its
  // path.
  std::string WriteConfig(const std::string& text) {
    const std::string path = dir_.Join("qv.logconfig");
    WriteFile(path, text);
    return path;
  }
  TempDir dir_;
};

// Custom level names in a property file are understood: DEBUGDEV becomes 70000 and TEST becomes
// 90000, the same values the conversion table gives.
TEST_F(Configuration, CustomLevelNamesAreUnderstood) {
  const std::string config = WriteConfig(
      "log4cplus.rootLogger=INFO, N\n"
      "log4cplus.appender.N=log4cplus::NullAppender\n"
      "log4cplus.logger.cfg.dev=DEBUGDEV\n"
      "log4cplus.logger.cfg.test=TEST\n");
  EXPECT_TRUE(LogConfigurator::Configure(config.c_str()));
  EXPECT_EQ(log4cplus::Logger::getInstance("cfg.dev").getLogLevel(), 70000);
  EXPECT_EQ(log4cplus::Logger::getInstance("cfg.test").getLogLevel(), 90000);
}

// The configuration reads ${LogPath} and ${AppName}. Configure sets them from its pairs only while
// the file is read, then restores each to its earlier state: unset, "earlier" or empty. Each row
// writes to its own file (row0.log, row1.log, …), so the file's "My App|hello" shows the pairs
// were used, whatever the earlier values were.
TEST_F(Configuration, VariablesAreSetForTheReadAndRestored) {
  const std::string config = WriteConfig(
      "log4cplus.rootLogger=INFO, FILE\n"
      "log4cplus.appender.FILE=log4cplus::FileAppender\n"
      "log4cplus.appender.FILE.File=${LogPath}\n"
      "log4cplus.appender.FILE.layout=log4cplus::PatternLayout\n"
      "log4cplus.appender.FILE.layout.ConversionPattern=${AppName}|%m%n\n");
  struct Case {
    std::optional<std::string> before;  // of both variables
  } cases[] = {{std::nullopt}, {std::string("earlier")}, {std::string("")}};
  int row = 0;
  for (const Case& c : cases) {
    ScopedEnv log_path("LogPath", c.before);
    ScopedEnv app_name("AppName", c.before);
    const std::string log = dir_.Join("row" + std::to_string(row++) + ".log");
    LogConfigurator::Configure(config.c_str(), {{"LogPath", log}, {"AppName", "My App"}});
    EXPECT_EQ(Env("LogPath"), c.before) << "before=" << c.before.value_or("(unset)");
    EXPECT_EQ(Env("AppName"), c.before) << "before=" << c.before.value_or("(unset)");
    LoggerImp("cfg.env").LogWarn("hello");
    EXPECT_EQ(ReadFile(log), std::optional<std::string>("My App|hello\n")) << log;
  }
}

// With no pairs, an unset variable stays unset and a set one keeps its value.
TEST_F(Configuration, EmptyEnvironmentChangesNoVariable) {
  ScopedEnv log_path("LogPath", std::nullopt);
  ScopedEnv app_name("AppName", std::string("kept"));
  LogConfigurator::Configure(WriteConfig("log4cplus.rootLogger=INFO\n").c_str(), {});
  EXPECT_EQ(Env("LogPath"), std::nullopt);
  EXPECT_EQ(Env("AppName"), std::optional<std::string>("kept"));
}

// The configuration asks log4cplus for a pool of four threads and asynchronous appending. The line
// must still be in the file as soon as LogInfo returns, and no extra thread may be left.
TEST_F(Configuration, StaysOnOneThread) {
  // log4cplus starts worker threads when it is loaded; they are gone before main.
  EXPECT_EQ(SettledThreadCount(), 1);
  const std::string log = dir_.Join("async.log");
  const std::string config = WriteConfig(
      "log4cplus.threadPoolSize=4\n"
      "log4cplus.rootLogger=INFO, FILE\n"
      "log4cplus.appender.FILE=log4cplus::FileAppender\n"
      "log4cplus.appender.FILE.File=" +
      log +
      "\n"
      "log4cplus.appender.FILE.AsyncAppend=true\n"
      "log4cplus.appender.FILE.layout=log4cplus::PatternLayout\n"
      "log4cplus.appender.FILE.layout.ConversionPattern=%m%n\n");
  LogConfigurator::Configure(config.c_str());
  LoggerImp("cfg.thread").LogInfo("synchronous");
  // Written by this thread before the call returned.
  EXPECT_EQ(ReadFile(log), std::optional<std::string>("synchronous\n"));
  EXPECT_EQ(SettledThreadCount(), 1);
}

// A null pattern makes the appender use the default layout: the time stamp and thread id prefix,
// then "[logger LEVEL] message". The logger's level becomes Debug (10000), so the Trace line is
// dropped. A .lock file is created beside the log. After RemoveAllAppenders, further lines leave
// the file unchanged.
TEST_F(Configuration, AppenderAddedByCodeUsesTheDefaultPattern) {
  const std::string log = dir_.Join("code.log");
  EXPECT_TRUE(LogConfigurator::AddRollingFileAppender("cfg.code", log.c_str(), Debug, 1024 * 1024,
                                                      2, nullptr, false));
  EXPECT_EQ(log4cplus::Logger::getInstance("cfg.code").getLogLevel(), 10000);
  LoggerImp code("cfg.code");
  code.LogDebug("first line");
  code.LogTrace("below the level");
  const std::optional<std::string> text = ReadFile(log);
  ASSERT_TRUE(text);
  std::string rest;
  EXPECT_TRUE(QvTest::SplitLayoutPrefix(*text, rest)) << *text;
  EXPECT_EQ(rest, "[cfg.code DEBUG] first line\n");
  EXPECT_TRUE(ReadFile(log + ".lock")) << "the appender locks with " << log << ".lock";
  EXPECT_TRUE(LogConfigurator::RemoveAllAppenders("cfg.code"));
  code.LogDebug("after removal");
  EXPECT_EQ(ReadFile(log), text);
}

}  // namespace
