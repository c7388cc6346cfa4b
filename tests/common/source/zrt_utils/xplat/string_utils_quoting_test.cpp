/*
 * Checks the quoting, escaping, splitting, joining, replacing and filtering helpers of
 * StringUtils, in narrow and wide forms. Each test walks a table in which a row lists the results
 * of several related functions for the same input, so their rules can be compared side by side.
 * The Quoting fixture captures the log: most tests end by requiring that nothing was logged.
 * WideForms counts the one line that a wide text which cannot be converted produces.
 */
#include "common/source/zrt_utils/xplat/string_utils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

using namespace Quoventa::ZRTUtils;
using Strings = std::vector<std::string>;

// Each item is wrapped in angle brackets, so empty items stay visible: {"a", ""} shows as "{ <a>
// <> }".
std::string Show(const Strings& list) {
  std::string shown = "{";
  for (const auto& s : list) shown += " <" + s + ">";
  return shown + " }";
}

// None of these functions logs; the fixture proves it row by row.
class Quoting : public QvTest::CapturedLog {};

TEST_F(Quoting, QuoteAndUnquote) {
  struct Case {
    std::string text;
    std::string quoted;        // QuoteString
    std::string unquoted;      // UnquoteString
    bool is_quoted;            // IsQuoted
    std::string path_quoted;   // QuoteFilePath
    std::string path_unquoted; // UnQuoteFilePath
  } cases[] = {
      {"", "", "", false, "", ""},
      {"abc", "\"abc\"", "abc", false, "\"abc\"", "abc"},
      {"\"abc\"", "\"abc\"", "abc", true, "\"abc\"", "abc"},
      {"\"", "\"", "", true, "", ""},
      {"\"\"", "\"\"", "", true, "", ""},
      {"\"\"\"", "\"\"\"", "\"", true, "", ""},
      {"a\"b", "\"a\"b\"", "a\"b", false, "\"ab\"", "ab"},
      {"\"abc", "\"\"abc\"", "\"abc", false, "\"abc\"", "abc"},
      {"abc\"", "\"abc\"\"", "abc\"", false, "\"abc\"", "abc"},
      {"/a b/\"c\"", "\"/a b/\"c\"\"", "/a b/\"c\"", false, "\"/a b/c\"", "/a b/c"},
  };
  for (const auto& c : cases) {
    // The rows show the rules each function keeps. IsQuoted needs a quote at both ends, and a lone
    // '"' counts. QuoteString wraps only text that is not already quoted. UnquoteString strips one
    // quote from each end of quoted text. QuoteFilePath and UnQuoteFilePath remove every quote
    // first, and QuoteFilePath gives "" rather than a pair of quotes when nothing is left.
    EXPECT_EQ(StringUtils::QuoteString(c.text, ""), c.quoted) << "input=" << c.text;
    EXPECT_EQ(StringUtils::UnquoteString(c.text, ""), c.unquoted) << "input=" << c.text;
    EXPECT_EQ(StringUtils::IsQuoted(c.text, ""), c.is_quoted) << "input=" << c.text;
    EXPECT_EQ(StringUtils::QuoteFilePath(c.text, ""), c.path_quoted) << "input=" << c.text;
    EXPECT_EQ(StringUtils::UnQuoteFilePath(c.text, ""), c.path_unquoted) << "input=" << c.text;
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Quoting, WideForms) {
  // A lone high surrogate has no UTF-8 form, so it drives the one row that logs.
  const std::wstring lone_surrogate(1, static_cast<wchar_t>(0xD800));
  struct Case {
    std::wstring text;
    std::wstring quoted;
    std::wstring unquoted;
    std::wstring path_quoted;
    std::size_t lines;
  } cases[] = {
      {L"", L"", L"", L"", 0},
      {L"\u00E9t\u00E9", L"\"\u00E9t\u00E9\"", L"\u00E9t\u00E9", L"\"\u00E9t\u00E9\"", 0},
      {L"\"\U0001F600\"", L"\"\U0001F600\"", L"\U0001F600", L"\"\U0001F600\"", 0},
      {L"a\"b", L"\"a\"b\"", L"a\"b", L"\"ab\"", 0},
      {L"\"", L"\"", L"", L"", 0},
      // Unquoting goes through UTF-8: a text that does not convert is lost.
      {L"\"" + lone_surrogate + L"\"", L"\"" + lone_surrogate + L"\"", L"",
       L"\"" + lone_surrogate + L"\"", 1},
  };
  for (const auto& c : cases) {
    // The failure message names the row by its length instead of printing the wide text.
    const std::string input = "case with " + std::to_string(c.text.size()) + " characters";
    EXPECT_EQ(StringUtils::QuoteString(c.text, ""), c.quoted) << input;
    EXPECT_EQ(StringUtils::UnquoteString(c.text, "wide"), c.unquoted) << input;
    EXPECT_EQ(StringUtils::QuoteFilePath(c.text, ""), c.path_quoted) << input;
    const auto lines = TakeLines();
    // Only UnquoteString, called with the context "wide", may log, and only for the surrogate row.
    // The expected prefix below names WStringToString and that context.
    ASSERT_EQ(lines.size(), c.lines) << input;
    for (const auto& line : lines) {
      EXPECT_EQ(line.text.rfind("[ WStringToString ]  wide Exception occurred: ", 0), 0u)
          << line.text;
    }
  }
}

TEST_F(Quoting, EscapeTrimAndSpaces) {
  struct Case {
    std::string text;
    std::string escaped;      // EscapeDoubleQuotesInString
    std::string unescaped;    // UnEscapeString
    std::string trimmed;      // TrimWhitespaceAndQuotes
    bool has_space;           // DoesStringContainSpaces
    std::string space_quoted; // QuoteStringWithSpaces
  } cases[] = {
      {"", "", "", "", false, ""},
      {"\\\"abc\\\"", "\\\\\"abc\\\\\"", "abc", "\\\"abc\\", false, "\\\"abc\\\""},
      {"\\\"", "\\\\\"", "", "\\", false, "\\\""},
      {"\\\"\\\"", "\\\\\"\\\\\"", "", "\\\"\\", false, "\\\"\\\""},
      {"\\\"abc", "\\\\\"abc", "\\\"abc", "\\\"abc", false, "\\\"abc"},
      {"abc\\\"", "abc\\\\\"", "abc\\\"", "abc\\", false, "abc\\\""},
      {"\\", "\\", "\\", "\\", false, "\\"},
      {"a\"b", "a\\\"b", "a\"b", "a\"b", false, "a\"b"},
      {" \t\"a b\"\n ", " \t\\\"a b\\\"\n ", " \t\"a b\"\n ", "a b", true,
       "\" \t\"a b\"\n \""},
      {" \" \" ", " \\\" \\\" ", " \" \" ", "", true, "\" \" \" \""},
      {"\"a b\"", "\\\"a b\\\"", "\"a b\"", "a b", true, "\"a b\""},
      {"\va\f", "\va\f", "\va\f", "a", true, "\"\va\f\""},
      {"a\xA0" "b", "a\xA0" "b", "a\xA0" "b", "a\xA0" "b", false, "a\xA0" "b"},
  };
  for (const auto& c : cases) {
    // The rows show that EscapeDoubleQuotesInString puts a backslash before each '"' and leaves
    // existing backslashes alone. UnEscapeString strips a leading and a trailing backslash-quote
    // only when both are present, and the two characters of a lone backslash-quote count as both.
    // TrimWhitespaceAndQuotes removes white space, \v and \f included, and '"' from both ends,
    // stopping at a backslash. QuoteStringWithSpaces wraps text that contains white space unless
    // it is already quoted. A 0xA0 byte counts as neither white space nor a quote.
    EXPECT_EQ(StringUtils::EscapeDoubleQuotesInString(c.text), c.escaped) << "input=" << c.text;
    EXPECT_EQ(StringUtils::UnEscapeString(c.text, ""), c.unescaped) << "input=" << c.text;
    EXPECT_EQ(StringUtils::TrimWhitespaceAndQuotes(c.text), c.trimmed) << "input=" << c.text;
    EXPECT_EQ(StringUtils::DoesStringContainSpaces(c.text), c.has_space) << "input=" << c.text;
    EXPECT_EQ(StringUtils::QuoteStringWithSpaces(c.text), c.space_quoted) << "input=" << c.text;
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Quoting, SplitStrings) {
  struct Case {
    std::string text;
    Strings tokens;
  } cases[] = {
      {"", {}},
      {"a b", {"a", "b"}},
      {" a", {"", "a"}},
      {"a  b", {"a", "", "b"}},
      {"a ", {"a"}},
      {"a \"b c\" d", {"a", "\"b c\"", "d"}},
      {"\"x\"  y", {"\"x\"", "", "y"}},
      {"a\"b c\" d", {"a\"b c\"", "d"}},
      {"\"\" a", {"\"\"", "a"}},
      // Nothing is lost after a closing quote, and an unclosed quote runs to
      // the end of the text.
      {"\"x\"y", {"\"x\"", "y"}},
      {"a \"b", {"a", "\"b"}},
      {"a \"b c", {"a", "\"b c"}},
      {"\"", {"\""}},
      {"tab\tis not a separator", {"tab\tis", "not", "a", "separator"}},
  };
  for (const auto& c : cases) {
    // The rows show that each single space ends a token, so "a  b" gives an empty middle token, a
    // leading space gives an empty first token and a trailing space gives nothing. Spaces inside
    // quotes do not split, the quotes stay in the token, and a tab is ordinary text.
    EXPECT_EQ(StringUtils::SplitStrings(c.text, ""), c.tokens)
        << "input=" << c.text << " got=" << Show(StringUtils::SplitStrings(c.text, ""));
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Quoting, CommaSeparatedLists) {
  struct Case {
    std::string text;
    Strings as_vector;
    std::set<std::string> as_set;
  } cases[] = {
      {"", {}, {}},
      {"a b ,\"c\"", {"a b", "c"}, {"a b", "c"}},
      {" \" x \" , y", {"x", "y"}, {"x", "y"}},
      {"a,,b", {"a", "", "b"}, {"", "a", "b"}},
      {"a,", {"a"}, {"a"}},
      {",a", {"", "a"}, {"", "a"}},
      {",", {""}, {""}},
      {"b,a,b", {"b", "a", "b"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    // Each item is trimmed of white space and quotes, so " \" x \" " gives "x". A trailing comma
    // adds no item, while a leading or doubled comma adds an empty one. The set form then drops
    // duplicates and sorts.
    EXPECT_EQ(StringUtils::ConvertFromCommaSeparatedString<Strings>(c.text, ""), c.as_vector)
        << "input=" << c.text;
    EXPECT_EQ(StringUtils::ConvertFromCommaSeparatedString<std::set<std::string>>(c.text, ""),
              c.as_set)
        << "input=" << c.text;
  }

  struct JoinCase {
    Strings list;
    std::string commas;   // ConvertToCommaSeparatedString
    std::string spaces;   // GetCommandLineArgsString
  } joins[] = {
      {{}, "", ""},
      {{"x", "y"}, "x,y", "x y"},
      {{"a", "", "b"}, "a,,b", "a  b"},
      {{""}, "", ""},
      {{"", ""}, ",", " "},
      {{"a b", "\"c\""}, "a b,\"c\"", "a b \"c\""},
  };
  for (const auto& j : joins) {
    // Items are joined as they are, with no quoting. A lone empty item gives "", but two empty
    // items give one separator.
    EXPECT_EQ(StringUtils::ConvertToCommaSeparatedString(j.list, ""), j.commas) << Show(j.list);
    EXPECT_EQ(StringUtils::GetCommandLineArgsString(j.list, ""), j.spaces) << Show(j.list);
  }
  const std::set<std::string> set = {"b", "a", "c"};
  // The set's own order, not the order of insertion, decides the result.
  EXPECT_EQ(StringUtils::ConvertToCommaSeparatedString(set, ""), "a,b,c");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Quoting, ReplaceAndRemove) {
  struct Case {
    std::string text;
    std::string search;
    std::string replacement;
    std::string all;    // ReplaceString
    std::string first;  // ReplaceFirstOccurance
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa", "aaaa"},
      {"abcabc", "bc", "x", "axax", "axabc"},
      {"abc", "z", "y", "abc", "abc"},
      {"aaaa", "aa", "a", "aa", "aaa"},
      {"abab", "ab", "", "", "ab"},
      {"", "a", "b", "", ""},
      // An empty search text: ReplaceString leaves the text alone (and ends),
      // ReplaceFirstOccurance inserts at the start.
      {"abc", "", "X", "abc", "Xabc"},
      {"", "", "X", "", "X"},
  };
  for (const auto& c : cases) {
    std::string all = c.text;
    // The rows show that ReplaceString replaces every match, left to right, without rescanning
    // what it inserted: "aaa" with "a" → "aa" gives six a's and ends, and "aaaa" with "aa" → "a"
    // gives "aa". ReplaceFirstOccurance changes only the first match.
    StringUtils::ReplaceString(all, c.search, c.replacement, "");
    EXPECT_EQ(all, c.all) << "input=" << c.text << " search=" << c.search;
    std::string first = c.text;
    StringUtils::ReplaceFirstOccurance(first, c.search, c.replacement, "");
    EXPECT_EQ(first, c.first) << "input=" << c.text << " search=" << c.search;
  }

  struct WideCase {
    std::wstring text;
    std::wstring search;
    std::wstring replacement;
    std::wstring all;
  } wide_cases[] = {
      {L"\u00E9a\u00E9", L"\u00E9", L"\u00E9\u00E9", L"\u00E9\u00E9a\u00E9\u00E9"},
      {L"abc", L"", L"X", L"abc"},
  };
  for (const auto& c : wide_cases) {
    std::wstring all = c.text;
    // The wide form follows the same rules: matches work on whole wide characters, and an empty
    // search leaves the text alone.
    StringUtils::ReplaceString(all, c.search, c.replacement, "");
    EXPECT_EQ(all, c.all);
  }

  struct RemoveCase {
    std::string text;
    std::set<char> allowed;
    std::string expected;
  } removes[] = {
      {"a-b_c.d", {'-'}, "a-bcd"},
      {"Gr\xC3\xBC\xC3\x9F" "e 1", {}, "Gre1"},
      {"a b\tc", {' '}, "a bc"},
      {"\xC3\xBC", {'\xC3', '\xBC'}, "\xC3\xBC"},
      {"", {'x'}, ""},
  };
  for (const auto& r : removes) {
    std::string text = r.text;
    // Only ASCII letters and digits are kept, plus the allowed characters. Each byte of a UTF-8
    // character is removed unless every one of its bytes is allowed, and a tab goes even when a
    // space is allowed.
    StringUtils::RemoveNonAlphanumericCharacters(text, r.allowed, "");
    EXPECT_EQ(text, r.expected) << "input=" << r.text;
  }

  struct WideRemoveCase {
    std::wstring text;
    std::set<wchar_t> allowed;
    std::wstring expected;
  } wide_removes[] = {
      {L"Gr\u00FC\u00DFe-1", {L'-'}, L"Gre-1"},
      {L"Gr\u00FC\u00DFe-1", {L'\u00FC'}, L"Gr\u00FCe1"},
      {L"a" + std::wstring(1, static_cast<wchar_t>(-1)) + L"\U0001D7D9", {}, L"a"},
  };
  for (const auto& r : wide_removes) {
    std::wstring text = r.text;
    // Wide text keeps ASCII letters and digits, plus whatever the set allows. Other letters and
    // digits are removed, and so is -1 cast to wchar_t, without logging.
    StringUtils::RemoveNonAlphanumericCharacters(text, r.allowed, "");
    EXPECT_EQ(text, r.expected);
  }
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
