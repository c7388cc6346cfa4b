/*
 * Tests the Logger facade callers use. InitInstance starts the log for a LogComponent: it writes a
 * start line and, when asked, header entries and a closing line, and it installs the component's
 * masking rules. GenericLog masks a message and writes it at one of six levels. Most tests attach
 * a CapturedLog to the component's logger name and set that log4cplus logger's threshold directly
 * before starting the log, then compare captured messages and levels. Each masking row starts the
 * log afresh with a single rule, so no rule from an earlier row applies.
 */
#include "logging/qvlog.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "logging/capturing_appender.h"
#include "logging/qvlog_imp.h"

namespace {

using namespace Quoventa::Log;
using Quoventa::TolmUtils::LogComponent;
using Quoventa::TolmUtils::MaskProperties;
using QvTest::CapturedLog;

// The start line is 24 '=' on each side of " Start <name> ", and the closing line is 66 '='.
const std::string kStartRule(24, '=');
const std::string kClosingRule(66, '=');

// Builds a component with a name, the header flag and header entries, and no masking rules.
LogComponent Component(const std::string& name, bool showHeader = false,
                       std::vector<std::pair<std::string, std::string>> entries = {}) {
  LogComponent component;
  component.loggerName = name;
  component.showHeader = showHeader;
  component.headerEntries = std::move(entries);
  return component;
}

// keyword is the text that comes before a secret. delimiters are the characters that end an
// unquoted value. quoted decides whether the mask is written as "*****" in double quotes or bare.
// masked is the expected result for text.
struct MaskCase {
  const char* keyword;
  std::string delimiters;
  bool quoted;
  const char* text;
  const char* masked;
};

// Starts the log with the case's one rule and masks its text.
void ExpectMasked(const MaskCase& c) {
  LogComponent component = Component("mask");
  component.keywordsToMask[c.keyword] = MaskProperties{c.delimiters, c.quoted};
  // Starting the log replaces the previous row's rules with this single rule.
  Logger::InitInstance(std::move(component));
  EXPECT_EQ(loggerObj.MaskMessage(c.text), c.masked) << "keyword=" << c.keyword << " text=" << c.text;
}

// Before any InitInstance nothing is written, even with the root logger at TRACE. SetLogLevel
// changes nothing, and the level stays -1. GetCurrentLoggers returns 0 and leaves the caller's
// pointer as it was, which the non-null 0x1 value shows.
TEST(GenericLog, DoesNothingBeforeTheLogStarts) {
  CapturedLog captured;
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  Logger::GenericLog("too early", Fatal);
  Logger::SetLogLevel(Trace);
  EXPECT_TRUE(captured.events().empty());
  EXPECT_EQ(Logger::GetLogLevel(), static_cast<LogLevel>(-1));
  EXPECT_FALSE(loggerObj.IsEnabledFor(Fatal));
  Logger* loggers = reinterpret_cast<Logger*>(0x1);
  EXPECT_EQ(Logger::GetCurrentLoggers(loggers), 0);
  EXPECT_EQ(loggers, reinterpret_cast<Logger*>(0x1));
}

// The start line is written even without showHeader. With showHeader, the entries follow as "key :
// value" in their given order, then the closing line. Every header line is at INFO.
TEST(LogHeader, StartLineEntriesAndClosingLine) {
  CapturedLog captured("header");
  log4cplus::Logger::getInstance("header").setLogLevel(log4cplus::INFO_LOG_LEVEL);
  const std::string start = kStartRule + " Start header " + kStartRule;
  struct Case {
    bool show;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> lines;
  } cases[] = {
      {false, {{"Version", "1"}}, {start}},
      {true, {}, {start, kClosingRule}},
      // Entries are written unmasked, in order, even when they hold a keyword.
      {true,
       {{"Version", "2.19.0.5"}, {"Secret", "token=abc"}},
       {start, "Version : 2.19.0.5", "Secret : token=abc", kClosingRule}},
  };
  for (const Case& c : cases) {
    captured.Clear();
    LogComponent component = Component("header", c.show, c.entries);
    // A rule that matches "token=abc" is installed on purpose, so the third row shows header
    // entries bypass masking.
    component.keywordsToMask["token="] = MaskProperties{" ", false};
    Logger::InitInstance(std::move(component));
    EXPECT_EQ(captured.Messages(), c.lines) << "show=" << c.show;
    for (const auto& event : captured.events()) EXPECT_EQ(event.level, log4cplus::INFO_LOG_LEVEL);
  }
  // The header obeys the logger's threshold.
  captured.Clear();
  log4cplus::Logger::getInstance("header").setLogLevel(log4cplus::WARN_LOG_LEVEL);
  Logger::InitInstance(Component("header", true));
  EXPECT_TRUE(captured.events().empty());
}

// Shows where a masked value ends. For example, with keyword "pw=" and delimiter "," unquoted,
// "pw=secret rest" has no comma, so the blank does not end it and the whole rest becomes
// "pw=*****". In {"pw": "a b,c"} the blank after the colon goes with the value, so it comes out as
// {"pw":"*****"}.
TEST(MaskMessage, ValueEndsAtTheEndOfTheValue) {
  const std::string json = "\n,}";
  const std::string command_line = " ,\n,\t,\"";
  const MaskCase cases[] = {
      {R"("pw":)", json, true, R"({"pw":"abc","u":"bob"})", R"({"pw":"*****","u":"bob"})"},
      // A delimiter inside the quoted secret does not end it.
      {R"("pw":)", json, true, R"({"pw":"a,b}c","u":1})", R"({"pw":"*****","u":1})"},
      {R"("pw":)", json, true, R"({"pw":"a\",b","u":1})", R"({"pw":"*****","u":1})"},
      {R"("pw":)", json, true, R"({"pw": "a b,c"})", R"({"pw":"*****"})"},
      {R"("pin":)", json, true, R"({"pin":1234,"u":1})", R"({"pin":"*****","u":1})"},
      // A keyword right before a delimiter gets the mask in between.
      {R"("pw":)", json, true, R"({"pw":,"u":1})", R"({"pw":"*****","u":1})"},
      // No delimiter after the value: masked to the end of the line.
      {"pw=", ",", false, "pw=secret rest", "pw=*****"},
      {"pw=", "", true, "pw=a,b", "pw=\"*****\""},
      // Every occurrence, whatever the length of the first value.
      {R"("pw":)", json, true, R"([{"pw":"a-long-first-secret"},{"pw":"b"}])",
       R"([{"pw":"*****"},{"pw":"*****"}])"},
      {"pw=", command_line, false, "x pw=abc pw=d y", "x pw=***** pw=***** y"},
      {"pw=", json, true, "pw=a\npw=b", "pw=\"*****\"\npw=\"*****\""},
      // Command lines: a blank or a quote ends the value; a quoted value is whole.
      {"--token=", command_line, false, R"("--token=abc" "--silent")",
       R"("--token=*****" "--silent")"},
      {"--token=", command_line, false, R"(--token="a b,c" --silent)", "--token=***** --silent"},
      {"--token=", command_line, false, "--token=a\tb", "--token=*****\tb"},
      // Embedded JSON: quotes escaped once, the secret's own quote twice.
      {R"(\"pw\":\")", "\n,}\\", false, R"({"d":"{\"pw\":\"se,c\\\"ret\",\"u\":1}"})",
       R"({"d":"{\"pw\":\"*****\",\"u\":1}"})"},
      // The rest of an object, up to its closing brace outside any string.
      {R"("creds":{")", "}", true, R"({"creds":{"user":"a","pass":"b}c"},"x":1})",
       R"({"creds":{""*****"},"x":1})"},
      {R"("pw":"*****","value":)", "\n,}\\", true, R"({"pw":"*****","value":"s,t"})",
       R"({"pw":"*****","value":"*****"})"},
      {R"("pw":)", json, true, "no keyword here", "no keyword here"},
  };
  for (const MaskCase& c : cases) ExpectMasked(c);
  // Starting the log with no rules leaves text unchanged, so the last row's rule did not survive
  // InitInstance.
  Logger::InitInstance(Component("mask"));
  EXPECT_EQ(loggerObj.MaskMessage(R"({"pw":"abc"})"), R"({"pw":"abc"})");
}

// A value that is an object or array is masked to its balanced end, with the
// strings inside skipped (escapes included), in every masked format; keys after
// a nested value are masked with it.
TEST(MaskMessage, ObjectsAndArraysAreMaskedWhole) {
  const std::string json = "\n,}";
  const std::string escaped = "\n,}\\";
  const std::string command_line = " ,\n,\t,\"";
  // A nested value is skipped to its balanced closing bracket, ignoring brackets inside strings.
  // For example, in {"pw":{"a":{"b":"}]"},"c":"s3"},"u":1} the "}]" inside a string does not close
  // anything, so the mask runs to the brace just before ,"u".
  const MaskCase cases[] = {
      {R"("pw":)", json, true, R"({"pw":{"x":"s1","y":"s2"},"u":1})", R"({"pw":"*****","u":1})"},
      {R"("pw":)", json, true, R"({"pw":["s1","s2"],"u":1})", R"({"pw":"*****","u":1})"},
      {R"("pw":)", json, true, R"({"pw":{"a":{"b":"}]"},"c":"s3"},"u":1})", R"({"pw":"*****","u":1})"},
      {R"("pw":)", json, true, R"({"pw": [1,{"k":"a\"]}"}], "u":1})", R"({"pw":"*****", "u":1})"},
      {R"("pw":)", json, true, "{\"pw\":{\n\"x\":\"s1\",\n\"y\":\"s2\"\n},\"u\":1}",
       R"({"pw":"*****","u":1})"},
      {R"("pw":)", json, true, R"({"pw":{"pw":"s1"},"u":{"v":1},"pw":["s2"]})",
       R"({"pw":"*****","u":{"v":1},"pw":"*****"})"},
      // A line cut inside the value: masked to its end.
      {R"("pw":)", json, true, R"({"pw":{"x":"s1","y")", R"({"pw":"*****")"},
      {R"("creds":{")", "}", true, R"({"creds":{"a":{"b":"1"},"pass":"s"},"x":1})",
       R"({"creds":{""*****"},"x":1})"},
      {R"("creds":{")", "}", true, R"({"creds":{"a":["}",2],"pass":"s"}})",
       R"({"creds":{""*****"}})"},
      {R"("pw":"*****","value":)", escaped, true,
       R"({"pw":"*****","value":{"a":"s1","b":"s2"},"u":1})",
       R"({"pw":"*****","value":"*****","u":1})"},
      {R"("pw":"*****","value":)", escaped, true, R"({"pw":"*****","value":["s1","s2"],"u":1})",
       R"({"pw":"*****","value":"*****","u":1})"},
      // Embedded JSON whose secret ends in an escaped backslash.
      {R"(\"pw\":\")", escaped, false, R"({"d":"{\"pw\":\"a\\\\\",\"u\":1}"})",
       R"({"d":"{\"pw\":\"*****\",\"u\":1}"})"},
      {"--token=", command_line, false, R"(--token={"a":"x y","b":[1, 2]} --silent)",
       "--token=***** --silent"},
      // A brace inside a plain value opens nothing.
      {"--token=", command_line, false, "--token=ab{c d", "--token=***** d"},
  };
  for (const MaskCase& c : cases) ExpectMasked(c);
}

// Ten levels are logged but only the six Fatal..Trace arrive, in order, as 50000 down to 0. Each
// arrives with "pw=abc" masked up to the next blank.
TEST(GenericLog, WritesMaskedLinesAtTheSixLevels) {
  CapturedLog captured("generic");
  log4cplus::Logger::getInstance("generic").setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  LogComponent component = Component("generic");
  component.keywordsToMask["pw="] = MaskProperties{" ", false};
  Logger::InitInstance(std::move(component));
  // Drops the start line InitInstance itself writes, so only GenericLog's events are counted.
  captured.Clear();
  for (LogLevel level :
       {Fatal, Error, Warn, Info, Debug, Trace, Off, DebugDev, Quoventa::Log::Test, Perf}) {
    Logger::GenericLog("[ main ]   pw=abc ", level);
  }
  ASSERT_EQ(captured.events().size(), 6u);
  const int expected[] = {50000, 40000, 30000, 20000, 10000, 0};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(captured.events()[i].level, expected[i]);
    EXPECT_EQ(captured.events()[i].message, "[ main ]   pw=***** ");
  }
  // The facade's SetLogLevel sets the threshold, so Info is filtered out after it is set to Warn.
  Logger::SetLogLevel(Warn);
  EXPECT_EQ(Logger::GetLogLevel(), Warn);
  captured.Clear();
  Logger::GenericLog("filtered", Info);
  EXPECT_TRUE(captured.events().empty());
}

// A rule added before the log starts is lost when InitInstance installs the component's rules.
// After that, a keyword's first rule stays: "late=" keeps blank-delimited quoted masking, and
// "kept=" keeps its blank-delimited unquoted rule.
TEST(UpdateKeywordsToMask, FirstRuleStaysAndStartingTheLogReplacesRules) {
  Logger::UpdateKeywordsToMask("early=", "", false);
  LogComponent component = Component("update");
  component.keywordsToMask["kept="] = MaskProperties{" ", false};
  Logger::InitInstance(std::move(component));
  EXPECT_EQ(loggerObj.MaskMessage("early=x"), "early=x");

  Logger::UpdateKeywordsToMask("late=", " ", true);
  Logger::UpdateKeywordsToMask("late=", "", false);
  Logger::UpdateKeywordsToMask("kept=", "", true);
  EXPECT_EQ(loggerObj.MaskMessage("late=a b"), "late=\"*****\" b");
  EXPECT_EQ(loggerObj.MaskMessage("kept=a b"), "kept=***** b");
}

// log4cplus lets an appender's exception through; the facade must not.
class ThrowingAppender : public log4cplus::Appender {
 public:
  // Log4cplus appenders call destructorImpl from the most derived destructor, so the appender is
  // closed while this object is still whole.
  ~ThrowingAppender() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent&) override {
    throw std::runtime_error("disk on fire");
  }
};

// The throwing appender is attached before the log starts. Neither a normal line nor a null
// message may let an exception out of GenericLog.
TEST(GenericLog, NeverThrowsIntoItsCaller) {
  log4cplus::Logger logger = log4cplus::Logger::getInstance("throwing");
  logger.addAppender(log4cplus::SharedAppenderPtr(new ThrowingAppender));
  Logger::InitInstance(Component("throwing"));
  EXPECT_NO_THROW(Logger::GenericLog("line", Error));
  EXPECT_NO_THROW(Logger::GenericLog(nullptr, Error));
}

TEST(Logger, CopiesWrapTheSameLog4cplusLogger) {
  Logger::InitInstance(Component("copies"));
  Logger* loggers = nullptr;
  // Allocates one Logger per current log4cplus logger; the caller frees the array with delete[].
  const int count = Logger::GetCurrentLoggers(loggers);
  ASSERT_EQ(count, static_cast<int>(log4cplus::Logger::getCurrentLoggers().size()));
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || loggers[i].GetName() == "copies";
  EXPECT_TRUE(found);
  delete[] loggers;

  Logger named("copies.named");
  Logger copy(named);
  EXPECT_EQ(copy.GetName(), "copies.named");
  // Copies wrap the same log4cplus logger, so a level set through the copy is seen through the
  // original.
  copy.SetLogLevelHelper(Error);
  EXPECT_EQ(named.GetLogLevelHelper(), Error);
  Logger assigned;
  assigned = named;
  // Self-assignment keeps the wrapped logger and its name.
  assigned = assigned;
  EXPECT_EQ(assigned.GetName(), "copies.named");
  // Assigning a default Logger leaves one with an empty name and level -1, like a Logger built
  // from a null pointer.
  assigned = Logger();
  EXPECT_EQ(assigned.GetName(), "");
  EXPECT_EQ(assigned.GetLogLevelHelper(), static_cast<LogLevel>(-1));
  EXPECT_EQ(Logger(static_cast<void*>(nullptr)).GetName(), "");
  EXPECT_EQ(Logger::GetRoot().GetName(), "root");
}

}  // namespace
