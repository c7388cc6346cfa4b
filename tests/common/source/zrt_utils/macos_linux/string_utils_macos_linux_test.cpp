/*
 * Tests the macOS/Linux StringUtils conversions while capturing the log. Narrow conversions pass
 * bytes through unchanged and never log. Wide conversions use strict UTF-8: on bad input they
 * return an empty string and log one warning line, which starts with a bracketed tag and the
 * caller's context string. OSStringToInt parses like std::stoi and reports failure through its
 * return value and a warning.
 */
#include "common/source/zrt_utils/xplat/string_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/log_capture.h"

namespace {

using namespace Quoventa::ZRTUtils;

class OSStrings : public QvTest::CapturedLog {};

TEST_F(OSStrings, NarrowFormsAreCopies) {
  // The cases are empty text, UTF-8 accents, bytes that are not valid UTF-8, and an embedded NUL.
  // The NUL case is built with an explicit length of 3 so the string is not cut at the NUL.
  const std::string cases[] = {"", "/Library/Application Support", "a\xC3\xA9", "\xFF\xFE",
                               std::string("a\0b", 3)};
  for (const auto& text : cases) {
    EXPECT_EQ(StringUtils::StringToOSString(text, ""), text) << "input=" << text;
    EXPECT_EQ(StringUtils::OSStringToString(text, ""), text) << "input=" << text;
    EXPECT_EQ(StringUtils::PathToOSString(boost::filesystem::path(text), ""), text);
    EXPECT_EQ(StringUtils::PathToString(boost::filesystem::path(text), ""), text);
  }
  EXPECT_EQ(StringUtils::CharToOSString("/tmp/x y"), "/tmp/x y");
  EXPECT_EQ(StringUtils::CharToOSString(""), "");
  // None of the pass-through conversions may write a log line.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(OSStrings, WideFormsAreStrictUtf8) {
  struct Case {
    std::string narrow;
    std::wstring wide;
    std::size_t lines;  // one Warn line for a failed direction
  } cases[] = {
      {"", L"", 0},
      {"/Users/J\xC3\xB6rg", L"/Users/J\u00F6rg", 0},
      {"\xF0\x9F\x98\x80", L"\U0001F600", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringUtils::OSStringToWString(c.narrow, ""), c.wide) << "input=" << c.narrow;
    EXPECT_EQ(StringUtils::WStringToOSString(c.wide, ""), c.narrow) << "input=" << c.narrow;
    EXPECT_EQ(TakeLines().size(), c.lines) << "input=" << c.narrow;
  }

  // Invalid UTF-8 yields an empty result. The warning's tag is StringToWString, not the name of
  // the function called.
  EXPECT_EQ(StringUtils::OSStringToWString("\xC0\xAF", "os"), L"");
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix, because the exception text after it may vary.
  EXPECT_EQ(lines[0].text.rfind("[ StringToWString ]  os Exception occurred: ", 0), 0u)
      << lines[0].text;

  // A lone low surrogate has no UTF-8 form, so the reverse direction fails the same way.
  EXPECT_EQ(StringUtils::WStringToOSString(std::wstring(1, static_cast<wchar_t>(0xDC00)), "os"),
            "");
  lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("[ WStringToString ]  os Exception occurred: ", 0), 0u)
      << lines[0].text;
}

TEST_F(OSStrings, OSStringToInt) {
  struct Case {
    std::string text;
    bool ok;
    // This follows stoi. Leading spaces are skipped and trailing junk is ignored ("12abc" gives
    // 12). Empty text counts as success with 0. 2147483648 overflows int and fails.
    int value;  // the output when ok; otherwise it keeps 77
  } cases[] = {
      {"", true, 0},
      {" 42", true, 42},
      {"-2147483648", true, INT_MIN},
      {"12abc", true, 12},
      {"abc", false, 77},
      {"2147483648", false, 77},
  };
  for (const auto& c : cases) {
    // The sentinel 77 shows that out stays untouched on failure.
    int out = 77;
    EXPECT_EQ(StringUtils::OSStringToInt(c.text, out, "os"), c.ok) << "input=" << c.text;
    EXPECT_EQ(out, c.value) << "input=" << c.text;
    const auto lines = TakeLines();
    ASSERT_EQ(lines.size(), c.ok ? 0u : 1u) << "input=" << c.text;
    if (!c.ok) {
      EXPECT_EQ(lines[0].level, LOGLEVEL_WARN);
      EXPECT_EQ(lines[0].text, "[ OSStringToInt ]  os Exception occurred: stoi ") << "input=" << c.text;
    }
  }
}

}  // namespace
