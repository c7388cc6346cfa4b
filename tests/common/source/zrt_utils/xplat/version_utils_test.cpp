/*
 * Tests the version-string helpers: numeric comparison of dotted fields, the boolean shortcuts
 * built on it, validation, choosing the highest of a list and joining numbers with dots.
 * Comparison and validation run under the CapturedLog fixture. The tests read its lines_ as the
 * log lines written during a call, each with a level and a text.
 */
#include "common/source/zrt_utils/xplat/version_utils.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using namespace Quoventa::ZRTUtils::VersionUtils;
using VersionLog = QvTest::CapturedLog;

// Per the table, a missing field counts as zero and fields compare as numbers, so "1.10" beats
// "1.9"; trailing letters and leading zeros cause no warning. A field pair where either side fails
// to convert logs one warning, even if both fail, and counts as equal, so later fields still
// decide: "1.x.3" against "1.5.2" gives 1.
TEST_F(VersionLog, CompareVersionsResultAndWarnings) {
  const struct Case {
    const char* first;
    const char* second;
    int result;
    std::size_t warnings;
  } cases[] = {
      {"1.16", "1.16", 0, 0},
      {"1.16", "1.16.0", 0, 0},
      {"1.16.0.1", "1.16", 1, 0},
      {"2.19.0.5", "1.16", 1, 0},
      {"1.9", "1.16", -1, 0},
      {"1.10", "1.9", 1, 0},
      {"1.2a", "1.2", 0, 0},
      {"01.5", "1.5", 0, 0},
      {" 2", "1", 1, 0},
      {"", "0", 0, 0},
      {"", "1.16", -1, 0},
      {".", "0.0", 0, 0},
      {"1..2", "1.0.2", 0, 0},
      {"1.2.", "1.2", 0, 0},
      {"-1", "0", -1, 0},
      {"1.x", "1.5", 0, 1},
      {"1.x.3", "1.5.2", 1, 1},
      {"1.5", "1.y", 0, 1},
      {"1.x", "1.y", 0, 1},
      {"x.y.z", "a.b.c", 0, 3},
      {"+", "1", 0, 1},
      {"99999999999", "1", 0, 1},
      {"2147483647", "2147483646", 1, 0},
  };
  for (const Case& c : cases) {
    // Swapping the operands must flip the sign (1 becomes -1, 0 stays 0) and keep the warning
    // count unchanged.
    for (const bool reversed : {false, true}) {
      const std::string first = reversed ? c.second : c.first;
      const std::string second = reversed ? c.first : c.second;
      // Emptied before each call so that only that call's warnings are counted.
      lines_.clear();
      EXPECT_EQ(CompareVersions(first, second, "TAG"), reversed ? -c.result : c.result)
          << "first=" << first << " second=" << second;
      EXPECT_EQ(lines_.size(), c.warnings) << "first=" << first << " second=" << second;
      for (const auto& line : lines_) {
        EXPECT_EQ(line.level, LOGLEVEL_WARN) << line.text;
        EXPECT_EQ(line.text.rfind("[ StringToInt ]  TAG Exception occurred: ", 0), 0u) << line.text;
      }
    }
  }
}

TEST_F(VersionLog, ComparisonShortcutsFollowCompareVersions) {
  const struct Case {
    const char* first;
    const char* second;
    bool bigger;
    bool equal;
    bool bigger_or_equal;
  } cases[] = {
      {"1.16.1", "1.16", true, false, true},
      {"1.16.0", "1.16", false, true, true},
      {"1.9", "1.16", false, false, false},
      {"1.x", "1.5", false, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBiggerThan(c.first, c.second), c.bigger) << c.first << " vs " << c.second;
    EXPECT_EQ(IsEqual(c.first, c.second), c.equal) << c.first << " vs " << c.second;
    EXPECT_EQ(IsBiggerThanOrEqual(c.first, c.second), c.bigger_or_equal)
        << c.first << " vs " << c.second;
  }
}

// Each field must be plain digits, and leading zeros pass. An empty field, a space or a sign
// fails, and only the first failing field is logged: for "1.-2.x" that is "-2", not "x".
TEST_F(VersionLog, IsValidVersionStringNamesTheFirstBadField) {
  const struct Case {
    const char* version;
    bool valid;
    const char* line;
  } cases[] = {
      {"2.19.0.5", true, nullptr},
      {"01.002", true, nullptr},
      {"7", true, nullptr},
      {"1.2a", false, "[ IsValidVersionString ]  Version field: 2a is not valid! "},
      {"", false, "[ IsValidVersionString ]  Version field:  is not valid! "},
      {"1..2", false, "[ IsValidVersionString ]  Version field:  is not valid! "},
      {"1.2.", false, "[ IsValidVersionString ]  Version field:  is not valid! "},
      {" 1", false, "[ IsValidVersionString ]  Version field:  1 is not valid! "},
      {"1.-2.x", false, "[ IsValidVersionString ]  Version field: -2 is not valid! "},
      {"1.+2", false, "[ IsValidVersionString ]  Version field: +2 is not valid! "},
      {"1.2\xD9\xA3", false, "[ IsValidVersionString ]  Version field: 2\xD9\xA3 is not valid! "},
  };
  for (const Case& c : cases) {
    lines_.clear();
    EXPECT_EQ(IsValidVersionString(c.version, "TAG"), c.valid) << "version=" << c.version;
    if (c.line == nullptr) {
      EXPECT_TRUE(lines_.empty()) << "version=" << c.version;
      continue;
    }
    // ASSERT ends the test here when the count is wrong, so lines_[0] is never read from an empty
    // list.
    ASSERT_EQ(lines_.size(), 1u) << "version=" << c.version;
    EXPECT_EQ(lines_[0].level, LOGLEVEL_WARN);
    EXPECT_EQ(lines_[0].text, c.line);
  }
}

// Ties keep the entry seen first, so "1.16" wins over "1.16.0". An empty list gives "", and a
// single entry comes back unchecked, even "x".
TEST(GetHighestVersion, KeepsTheEarliestOfEqualVersions) {
  const struct Case {
    std::vector<std::string> versions;
    std::string highest;
  } cases[] = {
      {{}, ""},
      {{"x"}, "x"},
      {{"1.16", "1.16.0", "1.15"}, "1.16"},
      {{"1.2", "1.10"}, "1.10"},
      {{"1.0", "2.0", "1.5", "2.0.0"}, "2.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetHighestVersion(c.versions, ""), c.highest) << "expected=" << c.highest;
  }
}

// An empty list gives an empty string, and the largest unsigned value is written in full.
TEST(CreateVersionString, JoinsNumbersWithDots) {
  const struct Case {
    std::vector<unsigned int> parts;
    std::string text;
  } cases[] = {
      {{2, 19, 0, 5}, "2.19.0.5"},
      {{7}, "7"},
      {{}, ""},
      {{4294967295u, 0}, "4294967295.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(CreateVersionString(c.parts, ""), c.text);
}

}  // namespace
