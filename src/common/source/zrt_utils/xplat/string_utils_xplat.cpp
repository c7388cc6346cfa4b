// String functions that are the same on every platform: UTF-8 conversions,
// numbers, booleans, text tests, quoting, joining, splitting and replacing.
#include "common/source/zrt_utils/xplat/string_utils.h"

#if __has_include(<utf8cpp/utf8.h>)
#include <utf8cpp/utf8.h>
#else
#include <utf8.h>
#endif

#include <cstdint>
#include <exception>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"

namespace Quoventa::ZRTUtils::StringUtils {

namespace {

using UtilsLogStatementManager::LogStatement;

// The wide conversions store each decoded code point in one wchar_t; a 2-byte wchar_t could not
// hold values above 0xFFFF.
static_assert(sizeof(wchar_t) == 4, "wide text is expected to hold one code point per element");

constexpr char kQuote = '"';

// Warn line: the function name in brackets, then "Exception occurred:" and the exception's what()
// text.
void LogException(const char* function, const std::string& tag, const std::exception& e) {
  LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", function, "]"), tag, "Exception occurred:",
                    std::string(e.what()));
}

// C-locale classes, independent of the process locale and safe for bytes of
// 0x80 and above and for negative wide characters.
template <typename CharT>
std::uint32_t CodeOf(CharT c) {
  // Casting to the unsigned type of the same width first keeps a byte such as 0xE9 at 233 instead
  // of sign-extending it; a negative wide character maps to 0x80000000 or above, so it belongs to
  // no class.
  return static_cast<std::make_unsigned_t<CharT>>(c);
}

template <typename CharT>
bool IsDigit(CharT c) {
  const std::uint32_t v = CodeOf(c);
  return v >= '0' && v <= '9';
}

template <typename CharT>
bool IsAsciiAlnum(CharT c) {
  const std::uint32_t v = CodeOf(c);
  return (v >= '0' && v <= '9') || (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z');
}

// Narrow characters only; these six are the C locale's white space, so the result does not depend
// on the process locale.
bool IsWhite(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
      return true;
    default:
      return false;
  }
}

// Checks from index `from` to the end; an empty range counts as all digits, so callers test for
// emptiness themselves.
bool AllDigits(const std::string& text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

// The standard conversions wrap "-1" into a huge unsigned value; an unsigned
// output refuses any minus sign instead.
void RefuseMinusSign(const std::string& text, const char* conversion) {
  // Skips leading white space first so that " -1" is refused as well; a "+" sign is let through to
  // the conversion.
  std::size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  if (i < text.size() && text[i] == '-') {
    throw std::invalid_argument(std::string(conversion) + ": minus sign for an unsigned value");
  }
}

// Runs `convert` on the text (the empty text gives zero when
// `empty_gives_zero` is set); on an exception logs and leaves `out` alone.
template <typename T, typename Convert>
bool ConvertNumber(const char* function, const std::string& text, T& out, const std::string& tag,
                   bool empty_gives_zero, Convert convert) {
  // Only StringToInt, StringToUnsignedLong and StringToDouble pass true; the long long forms pass
  // false, so "" reaches stoll or stoull, which throw invalid_argument, and the result is false.
  if (text.empty() && empty_gives_zero) {
    out = T{};
    return true;
  }
  try {
    // `out` is assigned only after `convert` returns, so invalid_argument (no digits) or
    // out_of_range (too large) leaves it unchanged.
    out = convert(text);
    return true;
  } catch (const std::exception& e) {
    LogException(function, tag, e);
    return false;
  }
}

template <typename StringT>
bool IsEnclosed(const StringT& text) {
  // A lone quote is both the first and the last character, so it counts as enclosed.
  return !text.empty() && text.front() == kQuote && text.back() == kQuote;
}

template <typename StringT>
StringT QuoteAny(const StringT& text) {
  // The empty text and an enclosed text come back as they are; any other text, for example a"b,
  // gains a quote at each end.
  if (text.empty() || IsEnclosed(text)) return text;
  StringT quoted;
  quoted.reserve(text.size() + 2);
  quoted += kQuote;
  quoted += text;
  quoted += kQuote;
  return quoted;
}

template <typename StringT>
StringT WithoutQuotes(const StringT& text) {
  StringT result;
  result.reserve(text.size());
  for (const auto c : text) {
    if (c != kQuote) result += c;
  }
  return result;
}

template <typename StringT>
void ReplaceAll(StringT& text, const StringT& search, const StringT& replacement) {
  // An empty search text occurs everywhere; replacing it would never end.
  if (search.empty()) return;
  // Each search resumes after the inserted replacement. Trace for aaa with a → aa: match at 0
  // gives aaaa, resume at 2; match at 2 gives aaaaa, resume at 4; match at 4 gives aaaaaa, resume
  // at 6; done.
  typename StringT::size_type position = 0;
  while ((position = text.find(search, position)) != StringT::npos) {
    text.replace(position, search.size(), replacement);
    position += replacement.size();
  }
}

template <typename StringT, typename CharT>
void KeepAlnumAnd(StringT& text, const std::set<CharT>& allowed) {
  // The kept characters go into a new string that is swapped in at the end, so `text` is never
  // edited while it is being read.
  StringT kept;
  kept.reserve(text.size());
  for (const auto c : text) {
    if (IsAsciiAlnum(c) || allowed.count(c) != 0) kept += c;
  }
  text.swap(kept);
}

}  // namespace

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------

std::wstring StringToWString(const std::string& text, const std::string& tag) {
  // utf8::next decodes one code point, moves `it` past it and throws on any invalid or cut-off
  // sequence; the reservation is an upper bound because each code point takes at least one byte.
  try {
    std::wstring wide;
    wide.reserve(text.size());
    auto it = text.begin();
    while (it != text.end()) wide += static_cast<wchar_t>(utf8::next(it, text.end()));
    return wide;
  } catch (const std::exception& e) {
    LogException(__func__, tag, e);
    return std::wstring();
  }
}

std::string WStringToString(const std::wstring& text, const std::string& tag) {
  try {
    std::string narrow;
    narrow.reserve(text.size());
    auto out = std::back_inserter(narrow);
    // A surrogate, a value above 0x10FFFF, or a negative wide value (mapped above 0x10FFFF by
    // CodeOf) makes utf8::append throw, which empties the whole result.
    for (const wchar_t c : text) out = utf8::append(CodeOf(c), out);
    return narrow;
  } catch (const std::exception& e) {
    LogException(__func__, tag, e);
    return std::string();
  }
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

namespace detail {
bool StringToIntNamed(const char* function, const std::string& text, int& out,
                      const std::string& tag) {
  // Base 10 is fixed, so "010" reads 10, not 8; stoi throws out_of_range when the value does not
  // fit in int.
  return ConvertNumber(function, text, out, tag, true,
                       [](const std::string& t) { return std::stoi(t, nullptr, 10); });
}
}  // namespace detail

bool StringToInt(const std::string& text, int& out, const std::string& tag) {
  // __func__ makes the log lines name StringToInt rather than the shared helper.
  return detail::StringToIntNamed(__func__, text, out, tag);
}

bool StringToUnsignedLong(const std::string& text, unsigned long& out, const std::string& tag) {
  return ConvertNumber(__func__, text, out, tag, true, [](const std::string& t) {
    // Needed because stoul itself accepts "-1" and wraps it to the largest unsigned long.
    RefuseMinusSign(t, "stoul");
    return std::stoul(t, nullptr, 10);
  });
}

bool StringToDouble(const std::string& text, double& out, const std::string& tag) {
  return ConvertNumber(__func__, text, out, tag, true,
                       [](const std::string& t) { return std::stod(t); });
}

bool StringToLongLong(const std::string& text, long long& out, const std::string& tag) {
  return ConvertNumber(__func__, text, out, tag, false,
                       [](const std::string& t) { return std::stoll(t, nullptr, 10); });
}

bool StringToULongLong(const std::string& text, unsigned long long& out, const std::string& tag) {
  return ConvertNumber(__func__, text, out, tag, false, [](const std::string& t) {
    RefuseMinusSign(t, "stoull");
    return std::stoull(t, nullptr, 10);
  });
}

std::string IntToHexString(const long long& value, const bool& prefix) {
  static const char kDigits[] = "0123456789abcdef";
  // Converting to unsigned keeps the 64-bit two's-complement pattern, so -1 becomes
  // 0xffffffffffffffff.
  auto bits = static_cast<unsigned long long>(value);
  std::string digits;
  // A do-while writes at least one digit, so 0 gives "0"; 255 gives f then f, then bits is 0 and
  // the loop stops with "ff".
  do {
    digits.insert(digits.begin(), kDigits[bits & 0xF]);
    bits >>= 4;
  } while (bits != 0);
  return prefix ? "0x" + digits : digits;
}

// ---------------------------------------------------------------------------
// Booleans
// ---------------------------------------------------------------------------

bool StrToBool(std::string& text, const bool& defaultValue, const std::string& /*tag*/) {
  // Returns before lowering, so an empty text is left as it is.
  if (text.empty()) return defaultValue;
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  // `i` never exceeds the size, so compare cannot throw; with fewer than four characters left the
  // substring is shorter than "true" and compares unequal, so "tru" or an all-white-space text
  // gives false.
  return text.compare(i, 4, "true") == 0;
}

bool BoolToString(const bool& value, std::string& out, const std::string& /*tag*/) {
  out = value ? QvManifestConst::kTrue : QvManifestConst::kFalse;
  return true;
}

// ---------------------------------------------------------------------------
// Text tests
// ---------------------------------------------------------------------------

bool IsNumber(const std::string& text, const std::string& /*tag*/) {
  return !text.empty() && AllDigits(text, 0);
}

bool IsPositiveNumber(const std::string& text, const std::string& /*tag*/) {
  // Rejecting a leading "0" refuses "0" itself as well as padded forms such as "007".
  return !text.empty() && text[0] != '0' && AllDigits(text, 0);
}

bool IsIntegerString(const std::string& text) {
  // Digits are checked from index 1 when the text starts with a minus sign.
  const std::size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
  // A lone "-" holds no digit and is no integer.
  return start < text.size() && AllDigits(text, start);
}

bool IsExists(const std::vector<std::string>& list, const std::string& text,
              const std::string& /*tag*/) {
  for (const auto& element : list) {
    // find of an empty element returns 0, not npos, so an empty element always matches.
    if (text.find(element) != std::string::npos) return true;
  }
  return false;
}

int StringCompare(const std::string& first, const std::string& second) {
  // std::string::compare orders bytes as unsigned values, but only promises
  // the sign of its result.
  const int order = first.compare(second);
  // Maps any positive value to 1 and any negative value to -1.
  return (order > 0) - (order < 0);
}

std::string UpperCaseFirstCharacter(const std::string& text, const std::string& /*tag*/) {
  std::string result = text;
  // Only ASCII lower-case letters change; a first byte of 0x80 or above stays as it is.
  if (!result.empty() && result[0] >= 'a' && result[0] <= 'z') {
    result[0] = static_cast<char>(result[0] - 'a' + 'A');
  }
  return result;
}

// ---------------------------------------------------------------------------
// Quoting
// ---------------------------------------------------------------------------

std::string QuoteString(const std::string& text, const std::string& /*tag*/) {
  return QuoteAny(text);
}

std::wstring QuoteString(const std::wstring& text, const std::string& /*tag*/) {
  return QuoteAny(text);
}

std::string UnquoteString(const std::string& text, const std::string& /*tag*/) {
  // For a lone quote the length would be 1 - 2 and wrap; the guard makes it 0, and substr(1, 0) on
  // a one-character text yields the empty text.
  return IsEnclosed(text) ? text.substr(1, text.size() > 1 ? text.size() - 2 : 0) : text;
}

std::wstring UnquoteString(const std::wstring& text, const std::string& tag) {
  // A wide text that fails to convert becomes "", which stays "" through unquoting and converting
  // back.
  return StringToWString(UnquoteString(WStringToString(text, tag), tag), "");
}

bool IsQuoted(const std::string& text, const std::string& /*tag*/) { return IsEnclosed(text); }

std::string QuoteFilePath(const std::string& text, const std::string& /*tag*/) {
  // Stripping every quote first means the result never holds an inner quote; a text made only of
  // quotes becomes empty, which QuoteAny returns unchanged.
  return QuoteAny(WithoutQuotes(text));
}

std::wstring QuoteFilePath(const std::wstring& text, const std::string& /*tag*/) {
  return QuoteAny(WithoutQuotes(text));
}

std::string UnQuoteFilePath(const std::string& text, const std::string& /*tag*/) {
  return WithoutQuotes(text);
}

bool DoesStringContainSpaces(const std::string& text) {
  for (const char c : text) {
    if (IsWhite(c)) return true;
  }
  return false;
}

std::string QuoteStringWithSpaces(const std::string& text) {
  return DoesStringContainSpaces(text) ? QuoteAny(text) : text;
}

std::string EscapeDoubleQuotesInString(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Existing backslashes are kept as they are, so the input \" becomes \\".
    if (c == kQuote) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string UnEscapeString(const std::string& text, const std::string& /*tag*/) {
  // `n` is the escape sequence's length; the text must begin and end with it, so with the
  // two-character \" the text \"abc\" (7 characters) gives substr(2, 3), which is abc.
  const std::string& sequence = QvConditionEvaluatorConst::kEscapeSequence;
  const std::size_t n = sequence.size();
  if (text.size() < n || text.compare(0, n, sequence) != 0 ||
      text.compare(text.size() - n, n, sequence) != 0) {
    return text;
  }
  // The text that is exactly one sequence both begins and ends with it.
  if (text.size() < 2 * n) return std::string();
  return text.substr(n, text.size() - 2 * n);
}

std::string TrimWhitespaceAndQuotes(const std::string& text) {
  // Both ends move inward; the second loop stops at `begin`, so a text made only of trimmed
  // characters gives the empty text.
  const auto trimmed = [](char c) { return IsWhite(c) || c == kQuote; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && trimmed(text[begin])) ++begin;
  while (end > begin && trimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// ---------------------------------------------------------------------------
// Joining and splitting
// ---------------------------------------------------------------------------

template <typename Collection>
std::string ConvertToCommaSeparatedString(const Collection& collection,
                                          const std::string& /*tag*/) {
  std::string joined;
  // The flag puts a comma only between elements, never before the first.
  bool first = true;
  for (const auto& element : collection) {
    if (!first) joined += ',';
    joined += element;
    first = false;
  }
  return joined;
}

template <typename Collection>
Collection ConvertFromCommaSeparatedString(const std::string& text, const std::string& /*tag*/) {
  Collection pieces;
  std::istringstream stream(text);
  std::string piece;
  // getline fails at the end of the text without producing a piece, so a trailing comma adds
  // nothing; insert at end() appends to a vector and, for a set, is only a hint and drops
  // duplicates.
  while (std::getline(stream, piece, ',')) {
    pieces.insert(pieces.end(), TrimWhitespaceAndQuotes(piece));
  }
  return pieces;
}

template std::string ConvertToCommaSeparatedString(const std::set<std::string>&,
                                                   const std::string&);
template std::string ConvertToCommaSeparatedString(const std::vector<std::string>&,
                                                   const std::string&);
template std::set<std::string> ConvertFromCommaSeparatedString(const std::string&,
                                                               const std::string&);
template std::vector<std::string> ConvertFromCommaSeparatedString(const std::string&,
                                                                  const std::string&);

OSString GetCommandLineArgsString(const std::vector<std::string>& args,
                                  const std::string& /*tag*/) {
  OSString line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The separator goes before every element but the first, even an empty one, so {a, "", b}
    // gives two separators in a row.
    if (i != 0) line += QvConst::kOSSpace;
    line += args[i];
  }
  return line;
}

std::vector<std::string> SplitStrings(const std::string& text, const std::string& /*tag*/) {
  std::vector<std::string> tokens;
  std::string token = QvConst::kEmptyOSString;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ') {
      // A space always ends the current token, even when it is empty, so a leading space or a
      // double space yields an empty token.
      tokens.push_back(token);
      token = QvConst::kEmptyOSString;
      ++i;
    } else if (c == kQuote) {
      // The group runs to the closing quote, or to the end of the text when
      // the quote is never closed.
      const std::size_t close = text.find(kQuote, i + 1);
      const std::size_t end = close == std::string::npos ? text.size() : close + 1;
      // Appends to what the token already holds, so `a"b c"` becomes one token `a"b c"` rather
      // than two.
      token.append(text, i, end - i);
      tokens.push_back(token);
      token = QvConst::kEmptyOSString;
      i = end;
      // One space after a group only separates it from the next token; any
      // other character starts that token.
      if (i < text.size() && text[i] == ' ') ++i;
    } else {
      token += c;
      ++i;
    }
  }
  // Only a non-empty pending token is kept, so a trailing space adds no empty token: "a " gives
  // {a}.
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}

// ---------------------------------------------------------------------------
// Replacing and removing
// ---------------------------------------------------------------------------

void ReplaceString(std::string& text, const std::string& search, const std::string& replacement,
                   const std::string& /*tag*/) {
  ReplaceAll(text, search, replacement);
}

void ReplaceString(std::wstring& text, const std::wstring& search,
                   const std::wstring& replacement, const std::string& /*tag*/) {
  ReplaceAll(text, search, replacement);
}

void ReplaceFirstOccurance(std::string& text, const std::string& search,
                           const std::string& replacement, const std::string& /*tag*/) {
  // An empty search is found at position 0, so replace(0, 0, replacement) inserts the replacement
  // at the start.
  const std::size_t position = text.find(search);
  if (position != std::string::npos) text.replace(position, search.size(), replacement);
}

void RemoveNonAlphanumericCharacters(std::string& text, const std::set<char>& allowed,
                                     const std::string& /*tag*/) {
  KeepAlnumAnd(text, allowed);
}

void RemoveNonAlphanumericCharacters(std::wstring& text, const std::set<wchar_t>& allowed,
                                     const std::string& /*tag*/) {
  KeepAlnumAnd(text, allowed);
}

}  // namespace Quoventa::ZRTUtils::StringUtils
