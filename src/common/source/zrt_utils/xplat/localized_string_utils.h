// LocalizedStringUtils: the texts the user sees, in the language of the
// machine. One "strings.json" of the bundle, chosen by the user's locale with
// a fall-back to "en-US", read into a table of key to text; the localized
// support-page link; a time of day and a month-day date in a per-locale form.
#pragma once

#include <ctime>
#include <string>
#include <unordered_map>

namespace Quoventa::ZRTUtils {

class LocalizedStringUtils {
 public:
  // An empty table, no locale yet, "en-US" as the default locale.
  LocalizedStringUtils();

  // Loads the strings file of the user's locale. `dir` is relative to the
  // bundle's set-up folder (the bundle's "Contents/Helper", or the folder of a
  // plain executable); the file is <that folder>/<dir>/<locale>/strings.json.
  // A locale without such a file, or whose name is not a plain folder name
  // (letters, digits, "-" and "_" only), falls back to "en-US". With no
  // locale preference at all the file is <that folder>/<dir>/strings.json and
  // the locale stays empty.
  // Every member of the root object (or array, keyed by position) becomes one
  // entry: strings as they are, numbers and booleans as their text, null as
  // the empty text; a member that is itself an object or array is skipped. A
  // key already in the table keeps its text, so a second call only adds keys.
  // A file that gives no text or is not a JSON object or array leaves the
  // table as it was, with an Error line.
  // Example: {"Close":"Close","n":3,"b":true} ⇒ Close → "Close", n → "3", b → "true".
  void Initialize(const std::string& dir, const std::string& tag);

  // The text of `key`; the empty text (and an Error line) when there is none.
  std::string GetLocalizedString(const std::string& key, const std::string& tag);

  // `prefix` followed by the loaded locale in lower case.
  // Example: ("https://host/page-", locale "de-DE") ⇒ "https://host/page-de-de".
  std::string GetLocalizedSupportMUrl(std::string prefix);

  // `time` as a time of day (GetLocalizedTime) or a month-day date
  // (GetLocalizedMonthDay) in the form of the loaded locale, or of "en-US"
  // for a locale without a form of its own, as UTF-8 into `out`. Month and
  // day-period names come from the system locale of that name (en-US ⇒
  // "en_US.UTF-8"), used for this one stream only: the process-wide locale is
  // never changed. False, with `out` unchanged, when the system has no such
  // locale or formatting fails.
  // Example: 14:05 with locale "de-DE" ⇒ "14:05"; with "en-US" ⇒ "02:05 PM".
  [[nodiscard]] bool GetLocalizedTime(tm* time, std::string& out);
  [[nodiscard]] bool GetLocalizedMonthDay(tm* time, std::string& out);

 private:
  std::unordered_map<std::string, std::string> m_stringTable;
  std::string m_locale;
  std::string m_defaultLocale;
};

}  // namespace Quoventa::ZRTUtils
