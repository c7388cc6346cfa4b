/*
 * Checks the conversion helpers of StringUtils with table-driven GoogleTest cases: number parsing,
 * booleans, UTF-8 to wide text and back, digit checks, substring lookup, comparison, hex
 * formatting and upper-casing a first letter. The StringConversions fixture derives from a
 * log-capturing base, so a test can count the lines each call logs and read their level and text.
 * Every number table goes through CheckNumbers, which checks the returned flag, the output value,
 * the untouched output on failure and the format of each Warn line. Tests outside the fixture use
 * plain TEST and do not look at logging.
 */
#include "common/source/zrt_utils/xplat/string_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "support/log_capture.h"

namespace {

using namespace Quoventa::ZRTUtils;

// Wide text as code points, so a failing expectation shows what went in.
std::string Show(const std::wstring& text) {
  std::string shown = "[";
  for (const wchar_t c : text) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, " U+%04X", static_cast<unsigned>(c));
    shown += buffer;
  }
  return shown + " ]";
}

class StringConversions : public QvTest::CapturedLog {
 protected:
  // Holds one row of a number table: the input text, whether the call must succeed, the value it
  // must give and how many log lines it must write. The tables here use 0 lines for success and 1
  // for failure.
  template <typename T>
  struct NumberCase {
    std::string text;
    bool ok;
    T value;  // ignored when !ok: the output must keep its earlier value
    std::size_t lines;
  };

  // Walks one number table. A failed row must leave the output at its earlier
  // value and log one Warn line naming `function`.
  template <typename T>
  void CheckNumbers(const std::string& function,
                    bool (*convert)(const std::string&, T&, const std::string&),
                    const std::vector<NumberCase<T>>& cases) {
    // None of the tables expects the value 77, so a failing call that still wrote to the output
    // shows up as a mismatch against this sentinel.
    const T untouched = static_cast<T>(77);
    for (const auto& c : cases) {
      T out = untouched;
      // The third argument, "numbers", is the context that each logged line must carry after the
      // function name, as the prefix built below checks.
      EXPECT_EQ(convert(c.text, out, "numbers"), c.ok) << function << " input=" << c.text;
      const auto lines = TakeLines();
      const T expected = c.ok ? c.value : untouched;
      bool both_nan = false;
      // NaN never compares equal to itself, so without this skip the "nan" row would always fail.
      // The if constexpr keeps the check out of the integer instantiations.
      if constexpr (std::is_floating_point_v<T>) both_nan = std::isnan(expected) && std::isnan(out);
      if (!both_nan) {
        EXPECT_EQ(out, expected) << function << " input=" << c.text;
      }
      // ASSERT_EQ here returns from CheckNumbers, so a wrong line count stops the remaining rows
      // of that table rather than indexing past the lines.
      ASSERT_EQ(lines.size(), c.lines) << function << " input=" << c.text;
      for (const auto& line : lines) {
        EXPECT_EQ(line.level, LOGLEVEL_WARN) << function << " input=" << c.text;
        // For StringToInt the prefix reads "[ StringToInt ]  numbers Exception occurred: ", which
        // is the function in brackets, two spaces, the context and then the fixed phrase.
        const std::string start = "[ " + function + " ]  numbers Exception occurred: ";
        EXPECT_EQ(line.text.compare(0, start.size(), start), 0)
            << function << " input=" << c.text << " line=" << line.text;
        // This requires at least two characters after the prefix, so a line that ends at the
        // phrase, or right after it, counts as having no reason.
        EXPECT_GT(line.text.size(), start.size() + 1) << "the reason is missing: " << line.text;
      }
    }
  }
};

TEST_F(StringConversions, StringToInt) {
  // The rows show that leading ASCII white space is skipped, trailing non-digits are dropped
  // ("12abc" gives 12) and a leading zero is still decimal ("010" gives 10). Empty text succeeds
  // with 0, while text of only spaces fails. INT_MIN and INT_MAX pass, and one beyond either bound
  // fails.
  CheckNumbers<int>("StringToInt", StringUtils::StringToInt,
                    {
                        {"", true, 0, 0},
                        {" 42", true, 42, 0},
                        {"\t\n42", true, 42, 0},
                        {"+7", true, 7, 0},
                        {"-7", true, -7, 0},
                        {"12abc", true, 12, 0},
                        {"010", true, 10, 0},
                        {"2147483647", true, INT_MAX, 0},
                        {"-2147483648", true, INT_MIN, 0},
                        {"2147483648", false, 0, 1},
                        {"-2147483649", false, 0, 1},
                        {"abc", false, 0, 1},
                        {"+", false, 0, 1},
                        {"-", false, 0, 1},
                        {"   ", false, 0, 1},
                        {"\xA0" "5", false, 0, 1},  // a non-ASCII byte is not white space
                    });
}

TEST_F(StringConversions, StringToUnsignedLong) {
  // Any minus sign is refused, even " -0", rather than wrapped to a large value. The ULONG_MAX row
  // expects twenty digits, so it assumes a 64-bit unsigned long.
  CheckNumbers<unsigned long>("StringToUnsignedLong", StringUtils::StringToUnsignedLong,
                              {
                                  {"", true, 0, 0},
                                  {"+5", true, 5, 0},
                                  {" 18446744073709551615", true, ULONG_MAX, 0},
                                  {"18446744073709551616", false, 0, 1},
                                  {"-1", false, 0, 1},  // refused, not wrapped
                                  {" -0", false, 0, 1},
                                  {"x", false, 0, 1},
                              });
}

TEST_F(StringConversions, StringToDouble) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The rows show that hex floats parse ("0x1p4" is 1 × 2^4 = 16) and so do "inf" and "nan". Both
  // overflow ("1e999") and underflow ("1e-400", below the smallest double) fail and leave the
  // output alone.
  CheckNumbers<double>("StringToDouble", StringUtils::StringToDouble,
                       {
                           {"", true, 0.0, 0},
                           {"1e3", true, 1000.0, 0},
                           {" -2.5x", true, -2.5, 0},
                           {"0x1p4", true, 16.0, 0},
                           {"inf", true, inf, 0},
                           {"nan", true, nan, 0},
                           {"1e999", false, 0.0, 1},
                           {"1e-400", false, 0.0, 1},
                           {".", false, 0.0, 1},
                           {"abc", false, 0.0, 1},
                       });
}

TEST_F(StringConversions, StringToLongLong) {
  // Unlike StringToInt, empty text fails here.
  CheckNumbers<long long>("StringToLongLong", StringUtils::StringToLongLong,
                          {
                              {" 12x", true, 12, 0},
                              {"9223372036854775807", true, LLONG_MAX, 0},
                              {"-9223372036854775808", true, LLONG_MIN, 0},
                              // No digit and out of range fail rather than give 0 or a limit.
                              {"99999999999999999999", false, 0, 1},
                              {"-9223372036854775809", false, 0, 1},
                              {"abc", false, 0, 1},
                              {"", false, 0, 1},
                          });
}

TEST_F(StringConversions, StringToULongLong) {
  // Leading zeros stay decimal here too ("007" gives 7), and a minus sign is refused, as for
  // StringToUnsignedLong.
  CheckNumbers<unsigned long long>("StringToULongLong", StringUtils::StringToULongLong,
                                   {
                                       {"18446744073709551615", true, ULLONG_MAX, 0},
                                       {"007", true, 7, 0},
                                       {"18446744073709551616", false, 0, 1},
                                       {"-1", false, 0, 1},
                                       {"abc", false, 0, 1},
                                       {"", false, 0, 1},
                                   });
}

TEST_F(StringConversions, Booleans) {
  // Each row gives the input, the fallback to pass, the expected result and the text the call must
  // leave behind.
  struct Case {
    std::string text;
    bool fallback;
    bool expected;
    std::string text_after;  // StrToBool lowers the caller's text in place
  } cases[] = {
      {"TRUE", false, true, "true"},
      {"False", true, false, "false"},
      {"", true, true, ""},
      {"", false, false, ""},
      {" True", false, true, " true"},
      {"\tTRUE\n", false, true, "\ttrue\n"},
      {"trueish", false, true, "trueish"},
      {"yes", true, false, "yes"},
      {"1", true, false, "1"},
      {"tru", true, false, "tru"},
      {"  ", true, false, "  "},
      {"\xC3\x84TRUE", true, false, "\xC3\x84true"},  // only ASCII letters are lowered
  };
  // Each row is taken by value because StrToBool changes the text it is given. input keeps the
  // original text for the failure message.
  for (auto c : cases) {
    const std::string input = c.text;
    // The rows show that the fallback is returned only for empty text. Leading white space is
    // skipped and "true" is matched as a prefix ("trueish" is true). Any other text, blank text
    // included, gives false whatever the fallback.
    EXPECT_EQ(StringUtils::StrToBool(c.text, c.fallback, "t"), c.expected) << "input=" << input;
    EXPECT_EQ(c.text, c.text_after) << "input=" << input;
  }
  for (const bool value : {true, false}) {
    std::string out = "unchanged";
    // out starts as "unchanged" to prove that BoolToString overwrites it rather than appending.
    EXPECT_TRUE(StringUtils::BoolToString(value, out, "t"));
    EXPECT_EQ(out, value ? "true" : "false");
  }
  // None of the boolean calls may log, failing rows included.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(StringConversions, Utf8RoundTrips) {
  struct Case {
    std::string narrow;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"abc", L"abc"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"a\xC3\xA9", L"a\u00E9"},
      {"\xE2\x82\xAC", L"\u20AC"},
      {"\xEF\xBF\xBD", L"\uFFFD"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
  };
  // Every row is checked in both directions. The length-3 rows require an embedded null to
  // survive, and the rows above 0xFFFF expect one wchar_t per code point.
  for (const auto& c : cases) {
    EXPECT_EQ(StringUtils::StringToWString(c.narrow, "t"), c.wide) << "input=" << Show(c.wide);
    EXPECT_EQ(StringUtils::WStringToString(c.wide, "t"), c.narrow) << "input=" << Show(c.wide);
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(StringConversions, InvalidUtf8FailsTheWholeText) {
  // Each input holds a byte sequence that is not valid UTF-8, as the comments mark: stray or
  // cut-off bytes, overlong forms, encoded surrogates and values above 0x10FFFF.
  const std::string cases[] = {
      "\xFF",
      "\x80",                // stray continuation byte
      "ok\xBFok",
      "\xC0\xAF",            // overlong "/"
      "\xE0\x80\xAF",        // overlong, three bytes
      "\xF0\x80\x80\xAF",    // overlong, four bytes
      "\xED\xA0\x80",        // encoded high surrogate
      "\xED\xBF\xBF",        // encoded low surrogate
      "\xF4\x90\x80\x80",    // above 0x10FFFF
      "\xF8\x88\x80\x80\x80",
      "a\xC3",               // cut off
      "\xF0\x9F\x98",
      "\xC3" "a",            // lead byte without its continuation
  };
  for (const auto& input : cases) {
    // One bad sequence fails the whole text. "ok\xBFok" gives an empty string, not the valid parts
    // around the bad byte.
    EXPECT_EQ(StringUtils::StringToWString(input, "t"), L"") << "input=" << input;
    const auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u) << "input=" << input;
    EXPECT_EQ(lines[0].level, LOGLEVEL_WARN);
    // rfind with position 0 can only match at the start, so comparing its result with 0 is a
    // starts-with check.
    EXPECT_EQ(lines[0].text.rfind("[ StringToWString ]  t Exception occurred: ", 0), 0u)
        << lines[0].text;
  }
}

TEST_F(StringConversions, InvalidWideTextFailsTheWholeText) {
  // Each row holds a wide text with no valid UTF-8 form: lone or paired surrogates, a value past
  // 0x10FFFF, or -1 cast to wchar_t.
  const std::wstring cases[] = {
      std::wstring(1, static_cast<wchar_t>(0xD800)),
      L"ok" + std::wstring(1, static_cast<wchar_t>(0xDFFF)),
      // A surrogate pair is two surrogates here, not one code point.
      std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
      std::wstring(1, static_cast<wchar_t>(0x110000)),
      std::wstring(1, static_cast<wchar_t>(-1)),
  };
  for (const auto& input : cases) {
    EXPECT_EQ(StringUtils::WStringToString(input, ""), "") << "input=" << Show(input);
    const auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u) << "input=" << Show(input);
    EXPECT_EQ(lines[0].level, LOGLEVEL_WARN);
    // There are three spaces here because the context is empty: the two spaces after the bracket,
    // the empty context, then the space before "Exception".
    EXPECT_EQ(lines[0].text.rfind("[ WStringToString ]   Exception occurred: ", 0), 0u)
        << lines[0].text;
  }
}

TEST(TextTests, DigitsAndIntegers) {
  // Each row gives one text and the expected answers of IsNumber, IsPositiveNumber and
  // IsIntegerString.
  struct Case {
    std::string text;
    bool number;
    bool positive;
    bool integer;
  } cases[] = {
      {"", false, false, false},
      {"0", true, false, true},
      {"007", true, false, true},
      {"0123", true, false, true},
      {"7", true, true, true},
      {"10", true, true, true},
      {"-12", false, false, true},
      {"-", false, false, false},  // a lone minus sign holds no digit
      {"--1", false, false, false},
      {"+12", false, false, false},
      {"1-2", false, false, false},
      {"1.5", false, false, false},
      {" 1", false, false, false},
      {"\xD9\xA3", false, false, false},  // a non-ASCII digit
  };
  for (const auto& c : cases) {
    // The rows show that IsNumber wants non-empty text of ASCII digits only, with no sign or
    // space. IsPositiveNumber also wants a first digit other than 0, so "007" and "0123" are
    // refused. IsIntegerString allows one leading minus but no plus.
    EXPECT_EQ(StringUtils::IsNumber(c.text, ""), c.number) << "input=" << c.text;
    EXPECT_EQ(StringUtils::IsPositiveNumber(c.text, ""), c.positive) << "input=" << c.text;
    EXPECT_EQ(StringUtils::IsIntegerString(c.text), c.integer) << "input=" << c.text;
  }
  // Every single byte: only "0" to "9" are digits, whatever the byte's sign.
  for (int b = 0; b < 256; ++b) {
    // Bytes 128 to 255 become negative chars where char is signed, and these must not be taken for
    // digits either.
    const std::string text(1, static_cast<char>(b));
    EXPECT_EQ(StringUtils::IsNumber(text, ""), b >= '0' && b <= '9') << "byte=" << b;
  }
}

TEST(TextTests, IsExists) {
  struct Case {
    std::vector<std::string> list;
    std::string text;
    bool expected;
  } cases[] = {
      {{"abc", "xyz"}, "xxabcxx", true},
      {{"nope", "xyz"}, "..xyz", true},
      {{"abcd"}, "abc", false},
      {{}, "abc", false},
      {{""}, "", true},
      {{"x", ""}, "abc", true},
  };
  for (const auto& c : cases) {
    // The rows show that IsExists is true when any list item occurs anywhere inside the text. An
    // empty item matches every text, and an empty list matches none.
    EXPECT_EQ(StringUtils::IsExists(c.list, c.text, ""), c.expected) << "text=" << c.text;
  }
}

TEST(TextTests, StringCompareAnswersMinusOneZeroOrOne) {
  struct Case {
    std::string first;
    std::string second;
    int expected;
  } cases[] = {
      {"a", "b", -1},
      {"a", "z", -1},
      {"ab", "a", 1},
      {"abcdefgh", "a", 1},  // a length difference, not just its sign
      {"", "abc", -1},
      {"same", "same", 0},
      {"", "", 0},
      {"\x80", "a", 1},  // bytes compare as unsigned values
      {"a", "\xFF", -1},
      {std::string("a\0b", 3), std::string("a\0c", 3), -1},
  };
  for (const auto& c : cases) {
    // The result must be exactly -1, 0 or 1. "abcdefgh" against "a" gives 1, not the length
    // difference 7. Bytes compare as unsigned values, so "\x80" sorts after "a".
    EXPECT_EQ(StringUtils::StringCompare(c.first, c.second), c.expected)
        << "first=" << c.first << " second=" << c.second;
  }
}

TEST(TextTests, IntToHexString) {
  struct Case {
    long long value;
    bool prefix;
    std::string expected;
  } cases[] = {
      {255, true, "0xff"},
      {0, false, "0"},
      {0, true, "0x0"},
      {0x1234ABCD, false, "1234abcd"},
      {-1, false, "ffffffffffffffff"},
      {LLONG_MIN, true, "0x8000000000000000"},
      {LLONG_MAX, false, "7fffffffffffffff"},
  };
  for (const auto& c : cases) {
    // The rows show lower-case digits with no padding, and negative values printed as their 64-bit
    // two's complement, so -1 gives sixteen f's.
    EXPECT_EQ(StringUtils::IntToHexString(c.value, c.prefix), c.expected) << "value=" << c.value;
  }
}

TEST(TextTests, UpperCaseFirstCharacter) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"abc", "Abc"}, {"", ""}, {"Abc", "Abc"}, {"1a", "1a"}, {"z", "Z"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // Only an ASCII first letter is raised. A text that starts with a multi-byte UTF-8 character
    // comes back unchanged.
    EXPECT_EQ(StringUtils::UpperCaseFirstCharacter(c.text, ""), c.expected) << "input=" << c.text;
  }
}

}  // namespace
