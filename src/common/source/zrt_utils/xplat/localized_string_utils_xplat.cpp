// Localized strings of the bundle and per-locale date and time forms.
#include "common/source/zrt_utils/xplat/localized_string_utils.h"

#include <json/json.h>

#include <boost/filesystem/path.hpp>
#include <exception>
#include <iomanip>
#include <locale>
#include <sstream>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/json_utils.h"
#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/os_utils.h"
#include "common/source/zrt_utils/xplat/process_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "common/source/zrt_utils/xplat/string_utils.h"
#include "platform/regular_files.h"

namespace Quoventa::ZRTUtils {
namespace {

using LogUtils::Logging;
using UtilsLogStatementManager::LogStatement;

const char kStringsFileName[] = "strings.json";

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The locale comes from the user's environment and becomes a folder name: it
// may not name another folder ("..", "a/b") or hold anything a path would
// read specially.
bool IsPlainLocaleFolderName(const std::string& locale) {
  if (locale.empty()) return false;
  for (const char c : locale) {
    if (!IsAsciiLetterOrDigit(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// The support page's address is composed from the locale; keep it to a
// language tag.
bool IsLinkLocale(const std::string& locale) {
  for (const char c : locale) {
    if (!IsAsciiLetterOrDigit(c) && c != '-') return false;
  }
  return true;
}

// The folder of the bundle's set-up files: the bundle's "Contents/Helper", or
// the folder that holds a plain executable.
boost::filesystem::path SetupFilesFolder() {
  boost::filesystem::path base(ProcessUtils::GetAppParentPath(""));
  std::string appName;
  if (ProcessUtils::IsCurrentProcessRunningFromAnApp(appName, "")) {
    base /= appName + QvConst::kAppContentHelperDir;
  }
  return base;
}

// The file's text; empty when it cannot be read, also when it is a FIFO or
// device, which must not block the alert.
std::string ReadWholeFile(const boost::filesystem::path& file) {
  std::string text;
  std::error_code error;
  if (!Platform::ReadRegularFile(file.string(), Platform::kMaxDocumentBytes,
                                 Platform::FinalLink::kFollow, text, error)) {
    return std::string();
  }
  return text;
}

// The text a scalar member stands for; false for an object or array, which
// has none.
bool MemberText(const Json::Value& value, std::string& text) {
  if (value.isObject() || value.isArray()) return false;
  text = value.asString();
  return true;
}

using PatternTable = std::unordered_map<std::string, std::wstring>;

PatternTable TimeOfDayPatterns() {
  return {
      {"en-US", L"%I:%M %p"}, {"en-GB", L"%H:%M"}, {"cs-CZ", L"%H:%M"}, {"de-DE", L"%H:%M"},
      {"es-ES", L"%H:%M"},    {"fr-FR", L"%H:%M"}, {"hu-HU", L"%H:%M"}, {"it-IT", L"%H:%M"},
      {"ja-JP", L"%H:%M"},    {"ko-KR", L"%p %I:%M"}, {"pl-PL", L"%H:%M"}, {"pt-BR", L"%H:%M"},
      {"pt-PT", L"%H:%M"},    {"ru-RU", L"%H:%M"}, {"zh-CN", L"%H:%M"}, {"zh-TW", L"%p%I:%M"},
  };
}

PatternTable MonthDayPatterns() {
  return {
      {"en-US", L"%b %d"},     {"en-GB", L"%d %b"},     {"cs-CZ", L"%m. %d."},
      {"de-DE", L"%d. %b."},   {"es-ES", L"%d %b"},     {"fr-FR", L"%d %b"},
      {"hu-HU", L"%b %d."},    {"it-IT", L"%d %b"},     {"ja-JP", L"%m月%d日"},
      {"ko-KR", L"%m월 %d일"}, {"pl-PL", L"%d %b"},     {"pt-BR", L"%d de %b"},
      {"pt-PT", L"%d/%m"},     {"ru-RU", L"%d %b."},    {"zh-CN", L"%m月%d日"},
      {"zh-TW", L"%m月%d日"},
  };
}

// `time` formatted with the pattern of `key` into `out`. The system locale
// (language_TERRITORY.UTF-8) is given to this one stream: setting it
// process-wide would change how every later number is printed.
bool FormatTime(const PatternTable& patterns, const std::string& key, const tm* time,
                std::string& out) {
  if (time == nullptr) return false;
  try {
    std::string name = key;
    for (char& c : name) {
      if (c == '-') c = '_';
    }
    std::wostringstream stream;
    stream.imbue(std::locale(name + ".UTF-8"));
    stream << std::put_time(time, patterns.at(key).c_str());
    if (stream.fail()) return false;
    const std::wstring wide = stream.str();
    std::string text = StringUtils::WStringToString(wide, "");
    if (text.empty() && !wide.empty()) return false;
    out = std::move(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

LocalizedStringUtils::LocalizedStringUtils() : m_defaultLocale("en-US") {
  m_stringTable.max_load_factor(1.0f);
}

void LocalizedStringUtils::Initialize(const std::string& dir, const std::string& tag) {
  const std::string prefix = LogStatement(std::string("["), "Initialize", "]");
  m_locale = OSUtils::GetLocale("");
  const boost::filesystem::path base = SetupFilesFolder() / dir;

  boost::filesystem::path file = base / kStringsFileName;
  if (!m_locale.empty()) file = base / m_locale / kStringsFileName;
  if ((!m_locale.empty() && !IsPlainLocaleFolderName(m_locale)) ||
      !FileSystemUtil::IsFileExists(file, "")) {
    m_locale = m_defaultLocale;
    file = base / m_locale / kStringsFileName;
  }

  const std::string text = ReadWholeFile(file);
  if (text.empty()) {
    Logging(LOGLEVEL_ERROR, prefix, tag, "Unable to read strings file from location:", file.string());
    return;
  }
  Json::Value root;
  std::string error;
  if (!JsonUtils::QvuString2Json(text, root, error, "")) {
    Logging(LOGLEVEL_ERROR, prefix, tag, "Unable to parse strings json:", text, ". Error:", error);
    return;
  }
  for (auto member = root.begin(); member != root.end(); ++member) {
    std::string value;
    if (!MemberText(*member, value)) continue;
    const std::string key = root.isArray() ? std::to_string(member.index()) : member.name();
    m_stringTable.emplace(key, std::move(value));
  }
  Logging(LOGLEVEL_INFO, prefix, tag, "Configuration loaded successfully");
}

std::string LocalizedStringUtils::GetLocalizedString(const std::string& key, const std::string& tag) {
  const auto found = m_stringTable.find(key);
  if (found != m_stringTable.end()) return found->second;
  Logging(LOGLEVEL_ERROR, LogStatement(std::string("["), "GetLocalizedString", "]"), tag,
          "Unable to find string value for key:", key);
  return std::string();
}

std::string LocalizedStringUtils::GetLocalizedSupportMUrl(std::string prefix) {
  std::string locale = IsLinkLocale(m_locale) ? m_locale : m_defaultLocale;
  for (char& c : locale) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return prefix + locale;
}

bool LocalizedStringUtils::GetLocalizedTime(tm* time, std::string& out) {
  const PatternTable patterns = TimeOfDayPatterns();
  return FormatTime(patterns, patterns.count(m_locale) != 0 ? m_locale : m_defaultLocale, time, out);
}

bool LocalizedStringUtils::GetLocalizedMonthDay(tm* time, std::string& out) {
  const PatternTable patterns = MonthDayPatterns();
  return FormatTime(patterns, patterns.count(m_locale) != 0 ? m_locale : m_defaultLocale, time, out);
}

}  // namespace Quoventa::ZRTUtils
