/*
 * Tests two parts of the log statement manager. LogStatement joins its arguments into one string
 * with a blank after each piece. SetupLog starts the log for a LogComponent from a configuration
 * path. The SetupLog tests run under a scoped platform root, using a configuration whose root
 * logger sends Debug and above to a NullAppender, and they use a CapturedLog to see which events
 * reach log4cplus. Each SetupLog row resets log4cplus first, so no level or appender carries over
 * from an earlier row.
 */
#include "logging/log_statement_manager.h"

#include <gtest/gtest.h>
#include <log4cplus/hierarchy.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <climits>

#include "logging/capturing_appender.h"
#include "support/test_support.h"

namespace {

using Quoventa::Log::Logger;
using Quoventa::TolmUtils::LogComponent;
using QvTest::CapturedLog;
using QvTest::ScopedEnv;
using QvTest::ScopedPlatformRoot;
using QvTest::WriteFile;

// Each argument, text or number, is written followed by exactly one blank. For example ("[",
// "main", "]", " ", "Launching") gives "[ " + "main " + "] " + "  " + "Launching ", which is "[
// main ]   Launching ". The blank piece plus its own blank and the blank after "]" make the three
// blanks.
TEST(LogStatement, EveryPieceFollowedByOneBlank) {
  const std::string value = "v";
  // A null C string counts as an empty piece and still gets its blank, so ("x", null) gives "x" +
  // " " + "" + " ".
  const char* null_text = nullptr;
  struct Case {
    std::string actual;
    std::string expected;
  } cases[] = {
      {LogStatementManager::LogStatement("[", "main", "]", " ", "Launching"),
       "[ main ]   Launching "},
      {LogStatementManager::LogStatement("[", "SetPermissionsToPath", "]", " ",
                                         "Exception occurred:", "denied"),
       "[ SetPermissionsToPath ]   Exception occurred: denied "},
      {LogStatementManager::LogStatement("[", "main", "]", " ", "ErrorCode: ", 3051),
       "[ main ]   ErrorCode:  3051 "},
      {LogStatementManager::LogStatement("[", "main", "]", " ", "a", value, "b", -7),
       "[ main ]   a v b -7 "},
      {LogStatementManager::LogStatement("[", "main", "]", " ", value, "closing"),
       "[ main ]   v closing "},
      {LogStatementManager::LogStatement("x", "", std::string()), "x   "},
      {LogStatementManager::LogStatement("x", null_text), "x  "},
      {LogStatementManager::LogStatement("x", INT_MIN), "x " + std::to_string(INT_MIN) + " "},
      {LogStatementManager::LogStatement("only"), "only "},
      {LogStatementManager::LogStatement(-5), "-5 "},
      {LogStatementManager::LogStatement("line\nbreak", "\t"), "line\nbreak \t "},
  };
  // The expected text is streamed because a failing row may differ only in blanks, which the plain
  // comparison output makes hard to see.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << "expected=" << c.expected;
}

// A configuration whose root logger writes nowhere at Debug; tests capture
// what reaches log4cplus with an appender of their own.
class LogStart : public ::testing::Test {
 protected:
  // The configuration is written at the bundle's setup-resources path under the scoped root, and
  // SetupLog is given that path; its root logger discards everything at Debug and above.
  void SetUp() override {
    config_ = root_.Host("/bundle/SetupRes/qv.logconfig");
    WriteFile(config_,
              "log4cplus.rootLogger=DEBUG, N\n"
              "log4cplus.appender.N=log4cplus::NullAppender\n");
  }

  LogComponent Component() {
    LogComponent component;
    component.loggerName = "start";
    return component;
  }

  ScopedPlatformRoot root_;
  // Holds QV_CONSOLE_USER at an empty value while each test runs.
  ScopedEnv console_{"QV_CONSOLE_USER", std::string()};
  std::string config_;
};

// With an empty configuration path SetupLog logs nothing. The facade level stays at -1 (no level),
// and the LogPath pair is not put into the environment.
TEST_F(LogStart, EmptyConfigurationPathLeavesTheLogOff) {
  CapturedLog captured;
  LogStatementManager::SetupLog(Component(), "", {{"LogPath", "x"}});
  EXPECT_TRUE(captured.events().empty());
  EXPECT_EQ(Logger::GetLogLevel(), static_cast<Quoventa::Log::LogLevel>(-1));
  EXPECT_EQ(std::getenv("LogPath"), nullptr);
}

TEST_F(LogStart, TraceMarkerInTheDefaultLogLocationSwitchesToTrace) {
  const std::string location = root_.Host("/Library/Logs/Quoventa");
  struct Case {
    const char* marker;  // under the default log location; "" for none
    bool folder;
    bool trace;
  } cases[] = {
      {"", false, false},
      {"tolm.trace", false, true},
      {"tolm.trace", true, true},
      // The component's own log folder is not where the marker is looked for.
      {"JORV/tolm.trace", false, false},
  };
  for (const Case& c : cases) {
    // Clears the level and appenders the previous row's SetupLog set, so the level each row checks
    // comes only from its own marker.
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    // Removes the previous row's marker so it cannot switch on Trace for this row.
    boost::filesystem::remove_all(location);
    if (c.marker[0] != '\0') {
      const std::string marker = location + "/" + c.marker;
      // A folder named tolm.trace switches on Trace as well as a file does; the file's content is
      // never looked at.
      if (c.folder) {
        boost::filesystem::create_directories(marker);
      } else {
        WriteFile(marker, "never read");
      }
    }
    LogStatementManager::SetupLog(Component(), config_, {});
    // Attached after the configuration, which replaces the root's appenders.
    CapturedLog captured;
    // Trace lies below the configured Debug, so this line reaches the capture only when the marker
    // lowered the level to Trace.
    Logger::GenericLog("fine detail", Quoventa::Log::Trace);
    EXPECT_EQ(captured.events().size(), c.trace ? 1u : 0u) << "marker=" << c.marker;
    EXPECT_EQ(Logger::GetLogLevel(),
              c.trace ? Quoventa::Log::Trace : static_cast<Quoventa::Log::LogLevel>(-1))
        << "marker=" << c.marker;
  }
}

}  // namespace
