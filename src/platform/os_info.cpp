// OS facts on Linux: the version property list under the platform root and the
// locale variables of the user's environment.
#include "platform/os_info.h"

#include <cstdlib>
#include <limits>

#include "platform/platform_root.h"
#include "platform/property_list.h"

namespace Quoventa::Platform {

namespace {

// A non-empty run of ASCII digits that fits an int.
std::optional<int> ParseField(const std::string& field) {
  if (field.empty()) return std::nullopt;
  long long value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace

std::optional<OsVersion> OperatingSystemVersion() {
  std::string text;
  if (ReadPlistString(SystemPath("/System/Library/CoreServices/SystemVersion.plist"),
                      "ProductVersion", text) != PlistStatus::kOk) {
    return std::nullopt;
  }
  int fields[3] = {0, 0, 0};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    if (count == 3) return std::nullopt;
    const auto field = ParseField(text.substr(start, dot == std::string::npos ? dot : dot - start));
    if (!field) return std::nullopt;
    fields[count++] = *field;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return OsVersion{fields[0], fields[1], fields[2]};
}

std::optional<std::string> LocalePreference() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    std::string locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    return locale;
  }
  return std::nullopt;
}

std::optional<std::string> Utf8ToLatin1(const std::string& text) {
  std::string latin1;
  latin1.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      latin1 += static_cast<char>(lead);
      continue;
    }
    // U+0080 to U+00FF are exactly the two-byte forms led by C2 and C3; every
    // other lead byte starts a larger character or an invalid sequence.
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    latin1 += static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F));
    ++i;
  }
  return latin1;
}

}  // namespace Quoventa::Platform
