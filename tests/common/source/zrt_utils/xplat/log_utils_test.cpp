/*
 * Checks that LogStatement writes each piece followed by one blank, that LogUtils::Logging hands
 * the callback set by SetupLog exactly one line with its level, and that SetupLog replaces or
 * clears that callback. The channel is shared by the whole process, so the LogChannel fixture
 * installs a capturing callback before each test and clears it afterwards. Tests without the
 * fixture set the channel themselves.
 */
#include "common/source/zrt_utils/xplat/log_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using namespace Quoventa::ZRTUtils;
using UtilsLogStatementManager::LogStatement;

// An unscoped enumerator must be written as its number, as in "t 3 f " below.
enum TestFileType { kTestFileTypeFont = 3 };

struct Line {
  int level;
  std::string text;
};

// Captures every line of the channel; leaves the channel empty afterwards.
class LogChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    LogUtils::SetupLog("test", [this](int level, const char* text) {
      lines_.push_back({level, text});
    });
  }
  // The callback captures this, so it has to be cleared before the fixture is destroyed, or a
  // later line would write into a dead vector.
  void TearDown() override { LogUtils::SetupLog("", nullptr); }

  std::vector<Line> lines_;
};

// Prefix("F") gives "[ F ] ". As a piece of a Logging line it gets one more blank of its own,
// which is why the expected lines read "[ F ]  only ".
std::string Prefix(const char* function) { return LogStatement("[", function, "]"); }

TEST(LogStatement, EveryPieceFollowedByOneBlank) {
  char mutable_text[] = "mut";
  const char* const_text = "con";
  struct Case {
    std::string actual;
    std::string expected;
  } cases[] = {
      {LogStatement("[", "Copy", "]"), "[ Copy ] "},
      {LogStatement(std::string("only")), "only "},
      {LogStatement(std::string(""), std::string("")), "  "},
      {LogStatement(-5), "-5 "},
      {LogStatement(0u, "of", 4294967295u), "0 of 4294967295 "},
      {LogStatement(INT_MIN, "x"), std::to_string(INT_MIN) + " x "},
      {LogStatement(std::string("b"), true, false), "b 1 0 "},
      {LogStatement(std::string("m"), mutable_text, const_text), "m mut con "},
      {LogStatement(std::string("t"), kTestFileTypeFont, "f"), "t 3 f "},
      {LogStatement(std::string("line\nbreak"), "\ttab"), "line\nbreak \ttab "},
      {LogStatement(7, ":", std::string("s"), "c", "c", std::string("S")), "7 : s c c S "},
  };
  // An empty piece still adds its blank, so two empty strings give two blanks. Bools come out as 1
  // and 0, and newlines and tabs pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST_F(LogChannel, LinesHaveTheExactForm) {
  struct Case {
    std::function<void()> write;
    int level;
    std::string text;
  } cases[] = {
      {[] { LogUtils::Logging(LOGLEVEL_WARN, Prefix("StringToInt"), std::string(""),
                              "Exception occurred:", std::string("stoi")); },
       LOGLEVEL_WARN, "[ StringToInt ]   Exception occurred: stoi "},
      {[] { LogUtils::Logging(LOGLEVEL_DEBUG, Prefix("F"), std::string("TAG"), "count", 3u, "x"); },
       LOGLEVEL_DEBUG, "[ F ]  TAG count 3 x "},
      {[] { LogUtils::Logging(LOGLEVEL_WARN, Prefix("IsValidVersionString"), "Version field:",
                              std::string("2a"), "is not valid!"); },
       LOGLEVEL_WARN, "[ IsValidVersionString ]  Version field: 2a is not valid! "},
      {[] { LogUtils::Logging(LOGLEVEL_TRACE, Prefix("F"), "only"); }, LOGLEVEL_TRACE,
       "[ F ]  only "},
      {[] { LogUtils::Logging(LOGLEVEL_FATAL, Prefix("F"), std::string("")); }, LOGLEVEL_FATAL,
       "[ F ]   "},
  };
  for (const auto& c : cases) {
    // lines_ keeps collecting across cases, so it is emptied before each write, and each write
    // must give exactly one line.
    lines_.clear();
    c.write();
    ASSERT_EQ(lines_.size(), 1u) << c.text;
    EXPECT_EQ(lines_[0].level, c.level) << c.text;
    // In the first case the empty TAG gives three blanks after "]": the one inside the prefix, the
    // blank after the prefix piece, and the blank after the empty piece.
    EXPECT_EQ(lines_[0].text, c.text);
  }
}

// The second SetupLog replaces the fixture's callback, so nothing reaches lines_. After a null
// callback, lines are dropped rather than delivered.
TEST_F(LogChannel, SetupLogReplacesAndEmptiesTheCallback) {
  std::vector<std::string> second;
  LogUtils::SetupLog("x", [&second](int, const char* text) { second.emplace_back(text); });
  LogUtils::Logging(LOGLEVEL_INFO, Prefix("F"), "to second");
  EXPECT_TRUE(lines_.empty());
  ASSERT_EQ(second.size(), 1u);

  LogUtils::SetupLog("x", nullptr);
  LogUtils::Logging(LOGLEVEL_ERROR, Prefix("F"), "dropped");
  EXPECT_EQ(second.size(), 1u);
}

TEST(LogChannelEmpty, DropsLinesWithoutCallback) {
  LogUtils::SetupLog("", nullptr);
  // Once cleared, the stored callback tests false, and Logging with no receiver must not throw.
  EXPECT_FALSE(LogUtils::kLogMessageCallbackFn);
  EXPECT_NO_THROW(LogUtils::Logging(LOGLEVEL_ERROR, Prefix("F"), "nobody listens"));
}

}  // namespace
