// String functions of the utility library: conversions between text forms,
// numbers and booleans, small text tests, quoting, joining and splitting.
// Stateless free functions; none of them throws to its caller.
//
// Conventions for the whole header:
// - Narrow text is UTF-8 in std::string; wide text is std::wstring with one
//   code point per element.
// - `tag` is the caller's log label. Only functions that say they log use it;
//   their lines go through the utility log channel (log_utils.h).
// - Character classes are those of the C locale, whatever the process locale:
//   digits "0"-"9", white space " \t\n\v\f\r", ASCII letters. Bytes 0x80 and
//   above and wide characters above 127 belong to no class.
// - Number conversions that report failure leave their output unchanged.
//
// WARNING: the quoting and joining helpers build text for display and log
// lines only. Processes are started with an argument vector, never by joining
// arguments into one line and splitting it again: no quoting here is a safe
// escape for a shell or for SplitStrings.
#pragma once

#include <boost/filesystem/path.hpp>

#include <set>
#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/zrt_status.h"  // ZRTStatusToString

namespace Quoventa::ZRTUtils {

// The platform's native text form for paths and process arguments; on macOS
// and Linux that is the narrow string itself.
using OSString = std::string;

namespace StringUtils {

// ---------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------

// A copy of `text` as OS string. Example: StringToOSString("a b", "") ⇒ "a b".
OSString StringToOSString(const std::string& text, const std::string& tag);

// A copy of the OS string `text` as std::string.
std::string OSStringToString(const OSString& text, const std::string& tag);

// WStringToString of `text`: UTF-8, or the empty text (and a Warn line) when a
// wide element is a surrogate or above 0x10FFFF.
OSString WStringToOSString(const std::wstring& text, const std::string& tag);

// StringToWString of `text`: the decoded text, or the empty text (and a Warn
// line) when `text` is not valid UTF-8.
std::wstring OSStringToWString(const OSString& text, const std::string& tag);

// `text` decoded from strict UTF-8. Any invalid sequence (stray continuation
// byte, overlong form, encoded surrogate, value above 0x10FFFF, cut-off
// sequence) fails the whole conversion: the result is the empty text and one
// Warn line "Exception occurred: <reason>" is logged.
// WARNING: an empty result cannot be told apart from an empty input.
// Example: StringToWString("a\xC3\xA9", "") ⇒ L"a\u00E9"; StringToWString("\xFF", "") ⇒ L"".
std::wstring StringToWString(const std::string& text, const std::string& tag);

// `text` encoded as UTF-8. A surrogate or a value above 0x10FFFF fails the
// whole conversion: the empty text and one Warn line, as above.
// Example: WStringToString(L"a\u00E9", "") ⇒ "a\xC3\xA9".
std::string WStringToString(const std::wstring& text, const std::string& tag);

// The path's native text.
OSString PathToOSString(const boost::filesystem::path& path, const std::string& tag);

// The path's native text as std::string.
std::string PathToString(const boost::filesystem::path& path, const std::string& tag);

// The NUL-terminated `text` as OS string. `text` must not be null.
OSString CharToOSString(const char* text);

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------
// Decimal conversions of the leading number of a text: leading white space is
// skipped, one "+" or "-" is accepted (no "-" for unsigned outputs), leading
// zeros do not mean octal, and reading stops at the first character that does
// not fit ("12abc" reads 12). A text with no digit where the number should
// start, a value outside the output's range, or a "-" for an unsigned output
// gives false, leaves `out` unchanged and logs one Warn line
// "Exception occurred: <reason>".

// The empty text gives out = 0 and true.
// Example: StringToInt(" 42", out, "") ⇒ true, out == 42; "abc" ⇒ false.
[[nodiscard]] bool StringToInt(const std::string& text, int& out, const std::string& tag);

// StringToInt for an OS string (its log lines name OSStringToInt).
[[nodiscard]] bool OSStringToInt(const OSString& text, int& out, const std::string& tag);

// The empty text gives out = 0 and true. "-1" is refused, not wrapped.
[[nodiscard]] bool StringToUnsignedLong(const std::string& text, unsigned long& out,
                                        const std::string& tag);

// Also reads exponents, hexadecimal floating forms, "inf" and "nan"; a value
// too large or too small in magnitude for double fails. The empty text gives
// out = 0.0 and true.
// Example: StringToDouble("1e3", out, "") ⇒ true, out == 1000.0.
[[nodiscard]] bool StringToDouble(const std::string& text, double& out, const std::string& tag);

// The full 64-bit range; the empty text reads no digit and fails.
// Example: StringToLongLong("-9223372036854775808", out, "") ⇒ true;
//          StringToLongLong("99999999999999999999", out, "") ⇒ false.
[[nodiscard]] bool StringToLongLong(const std::string& text, long long& out,
                                    const std::string& tag);

// The full unsigned 64-bit range; "-1" is refused, not wrapped; the empty
// text fails.
[[nodiscard]] bool StringToULongLong(const std::string& text, unsigned long long& out,
                                     const std::string& tag);

// `value` in lower-case hexadecimal without leading zeros, after "0x" when
// `prefix` is set; a negative value is written as its 64-bit two's-complement
// pattern. Example: IntToHexString(255, true) ⇒ "0xff"; IntToHexString(-1, false) ⇒ "ffffffffffffffff".
std::string IntToHexString(const long long& value, const bool& prefix);

// ---------------------------------------------------------------------------
// Booleans
// ---------------------------------------------------------------------------

// An empty `text` gives `defaultValue` and stays untouched. Otherwise the
// ASCII letters of `text` are lowered IN PLACE (the caller sees the lowered
// text), and the result is true exactly when the text, after leading white
// space, begins with "true".
// Example: "TRUE" ⇒ true (text becomes "true"); " True" ⇒ true; "trueish" ⇒ true;
//          "yes", "1", "tru" ⇒ false.
bool StrToBool(std::string& text, const bool& defaultValue, const std::string& tag);

// Sets `out` to "true" or "false"; always returns true.
bool BoolToString(const bool& value, std::string& out, const std::string& tag);

// ---------------------------------------------------------------------------
// Text tests
// ---------------------------------------------------------------------------

// Not empty and only digits. Example: "007" ⇒ true; "-1", "1.5", "" ⇒ false.
bool IsNumber(const std::string& text, const std::string& tag);

// Not empty, only digits, and not starting with "0". Example: "7", "10" ⇒ true; "0", "007" ⇒ false.
bool IsPositiveNumber(const std::string& text, const std::string& tag);

// An optional leading "-" followed by at least one digit and nothing else.
// Example: "-12" ⇒ true; "-", "+12", "1-2", "" ⇒ false.
bool IsIntegerString(const std::string& text);

// True when some element of `list` occurs inside `text`; an empty element
// always occurs; an empty list gives false.
// Example: IsExists({"abc", "xyz"}, "xxabcxx", "") ⇒ true.
bool IsExists(const std::vector<std::string>& list, const std::string& text,
              const std::string& tag);

// -1, 0 or 1 as `first` sorts before, equal to or after `second`, bytes
// compared as unsigned values, a prefix before the longer text.
// Example: StringCompare("a", "b") ⇒ -1; StringCompare("ab", "a") ⇒ 1.
int StringCompare(const std::string& first, const std::string& second);

// `text` with its first character upper-cased when it is an ASCII letter;
// the empty text gives the empty text. Example: "abc" ⇒ "Abc".
std::string UpperCaseFirstCharacter(const std::string& text, const std::string& tag);

// ---------------------------------------------------------------------------
// Quoting (none of these logs, except the wide UnquoteString through the
// conversions above)
// ---------------------------------------------------------------------------
// A text is "enclosed" when it is not empty and its first and last characters
// are both a double quote; a lone double quote counts as enclosed.

// The empty text and an enclosed text unchanged; any other text with a double
// quote added at each end. Example: abc ⇒ "abc"; a"b ⇒ "a"b".
std::string QuoteString(const std::string& text, const std::string& tag);
std::wstring QuoteString(const std::wstring& text, const std::string& tag);

// An enclosed text without its first and last character; any other text
// unchanged. Example: "abc" ⇒ abc; " ⇒ (empty); "abc ⇒ "abc.
// The wide form goes through UTF-8: a wide text that does not convert gives
// the empty text.
std::string UnquoteString(const std::string& text, const std::string& tag);
std::wstring UnquoteString(const std::wstring& text, const std::string& tag);

// True when `text` is enclosed.
bool IsQuoted(const std::string& text, const std::string& tag);

// Every double quote removed, then QuoteString; the empty text, and a text of
// double quotes only, give the empty text. Example: a"b ⇒ "ab".
std::string QuoteFilePath(const std::string& text, const std::string& tag);
std::wstring QuoteFilePath(const std::wstring& text, const std::string& tag);

// Every double quote removed. Example: "a"b" ⇒ ab.
std::string UnQuoteFilePath(const std::string& text, const std::string& tag);

// True when `text` holds at least one white-space character.
bool DoesStringContainSpaces(const std::string& text);

// QuoteString of a text that holds white space; any other text unchanged.
std::string QuoteStringWithSpaces(const std::string& text);

// Every double quote preceded by a backslash; existing backslashes are not
// doubled. Example: a"b ⇒ a\"b.
std::string EscapeDoubleQuotesInString(const std::string& text);

// A text that begins and ends with the escape sequence \" loses both; any
// other text (shorter than two characters included) unchanged; the text that
// is exactly \" gives the empty text. Example: \"abc\" ⇒ abc.
std::string UnEscapeString(const std::string& text, const std::string& tag);

// White space and double quotes removed from both ends, however many.
// Example: ` \t"a b" ` ⇒ a b; ` "" ` ⇒ (empty).
std::string TrimWhitespaceAndQuotes(const std::string& text);

// ---------------------------------------------------------------------------
// Joining and splitting
// ---------------------------------------------------------------------------

// The elements in the collection's order joined with "," (no spaces, no
// quoting). Instantiated for std::set<std::string> and std::vector<std::string>.
// Example: {x, y} ⇒ "x,y"; {} ⇒ "".
template <typename Collection>
std::string ConvertToCommaSeparatedString(const Collection& collection, const std::string& tag);

// `text` cut at every ",", each piece passed through TrimWhitespaceAndQuotes
// (empty pieces kept as empty texts). A trailing "," adds no piece; a leading
// "," or two in a row do. The set form drops duplicates. Instantiated for
// std::set<std::string> and std::vector<std::string>.
// Example: ConvertFromCommaSeparatedString<std::vector<std::string>>(`a b ,"c"`, "") ⇒ {"a b", "c"};
//          "a,,b" ⇒ {a, "", b}; "a," ⇒ {a}; ",a" ⇒ {"", a}.
template <typename Collection>
Collection ConvertFromCommaSeparatedString(const std::string& text, const std::string& tag);

extern template std::string ConvertToCommaSeparatedString(const std::set<std::string>&,
                                                          const std::string&);
extern template std::string ConvertToCommaSeparatedString(const std::vector<std::string>&,
                                                          const std::string&);
extern template std::set<std::string> ConvertFromCommaSeparatedString(const std::string&,
                                                                      const std::string&);
extern template std::vector<std::string> ConvertFromCommaSeparatedString(const std::string&,
                                                                         const std::string&);

// The elements joined with single spaces, no quoting; an empty element still
// adds its space. For display and log lines only (see the WARNING above).
// Example: {a, "", b} ⇒ "a  b"; {} ⇒ "".
OSString GetCommandLineArgsString(const std::vector<std::string>& args, const std::string& tag);

// Splits on single spaces, keeping a double-quoted group (quotes included)
// whole as its own token. Each space ends a token, so a leading space or two
// spaces in a row give an empty token; one space directly after a quoted group
// only separates. A character right after a closing quote starts the next
// token; an unclosed quote runs to the end of the text and becomes a token.
// Example: `a "b c" d` ⇒ {a, "b c" (with its quotes), d}; ` a` ⇒ {"", a};
//          `"x"y` ⇒ {"x" (with its quotes), y}; `a "b` ⇒ {a, "b}.
std::vector<std::string> SplitStrings(const std::string& text, const std::string& tag);

// ---------------------------------------------------------------------------
// Replacing and removing
// ---------------------------------------------------------------------------

// Replaces every occurrence of `search`, left to right, in place; the search
// goes on after each inserted replacement, so a replacement that holds the
// search text is not replaced again. An empty `search` leaves `text` unchanged.
// Example: aaa, a → aa ⇒ aaaaaa; abcabc, bc → x ⇒ axax.
void ReplaceString(std::string& text, const std::string& search, const std::string& replacement,
                   const std::string& tag);
void ReplaceString(std::wstring& text, const std::wstring& search,
                   const std::wstring& replacement, const std::string& tag);

// Replaces the first occurrence of `search` in place; an empty `search` occurs
// at position 0, so `replacement` is inserted at the start.
// Example: abcabc, bc → x ⇒ axabc.
void ReplaceFirstOccurance(std::string& text, const std::string& search,
                           const std::string& replacement, const std::string& tag);

// Removes in place every character that is neither an ASCII letter or digit
// nor in `allowed`; the rest keep their order. Non-ASCII characters go unless
// allowed. Example: a-b_c.d with {'-'} ⇒ a-bcd.
void RemoveNonAlphanumericCharacters(std::string& text, const std::set<char>& allowed,
                                     const std::string& tag);
void RemoveNonAlphanumericCharacters(std::wstring& text, const std::set<wchar_t>& allowed,
                                     const std::string& tag);

// ---------------------------------------------------------------------------
// End of public API.
// ---------------------------------------------------------------------------

namespace detail {
// StringToInt whose log lines name `function` instead.
[[nodiscard]] bool StringToIntNamed(const char* function, const std::string& text, int& out,
                                    const std::string& tag);
}  // namespace detail

}  // namespace StringUtils
}  // namespace Quoventa::ZRTUtils
