// Version comparison and version texts. Other tools compare versions with
// exactly these rules, so CompareVersions must not become stricter.
#include "common/source/zrt_utils/xplat/version_utils.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/string_utils.h"

namespace Quoventa::ZRTUtils::VersionUtils {

namespace {

using UtilsLogStatementManager::LogStatement;

// Every dot separates: "1..2" gives "1", "", "2"; "" gives one empty field.
std::vector<std::string> Fields(const std::string& version) {
  std::vector<std::string> fields;
  // token_compress_off keeps the empty fields between adjacent dots; with compression "1..2" would
  // split as "1", "2" and compare like "1.2".
  boost::algorithm::split(fields, version, boost::algorithm::is_any_of("."),
                          boost::algorithm::token_compress_off);
  return fields;
}

}  // namespace

int CompareVersions(const std::string& first, const std::string& second, const std::string& tag) {
  std::vector<std::string> left = Fields(first);
  std::vector<std::string> right = Fields(second);
  for (auto* fields : {&left, &right}) {
    // Empty fields become "0" before any field is read, so "1..2" compares as "1.0.2" and ""
    // compares as "0".
    std::replace(fields->begin(), fields->end(), std::string(), std::string("0"));
  }
  const std::size_t count = std::max(left.size(), right.size());
  // Padding the shorter list with "0" fields means trailing zeros never decide: "1.16" against
  // "1.16.0" meets 0 against 0 at the third position.
  left.resize(count, "0");
  right.resize(count, "0");

  for (std::size_t i = 0; i < count; ++i) {
    int a = 0;
    int b = 0;
    // A field that cannot be read skips its whole position instead of deciding it; when `first`'s
    // field fails, `second`'s is not read at all, which keeps it to one Warn line per position.
    if (!StringUtils::StringToInt(left[i], a, tag)) continue;
    if (!StringUtils::StringToInt(right[i], b, tag)) continue;
    // The first position that differs decides, by number and not by text: "1.9" against "1.16"
    // compares 9 with 16 and gives -1.
    if (a < b) return -1;
    if (a > b) return 1;
  }
  return 0;
}

bool IsBiggerThan(const std::string& first, const std::string& second) {
  return CompareVersions(first, second, "") == 1;
}

bool IsEqual(const std::string& first, const std::string& second) {
  return CompareVersions(first, second, "") == 0;
}

bool IsBiggerThanOrEqual(const std::string& first, const std::string& second) {
  return CompareVersions(first, second, "") >= 0;
}

std::string GetHighestVersion(const std::vector<std::string>& versions, const std::string& tag) {
  if (versions.empty()) return std::string();
  // A pointer keeps the current winner without copying each candidate; only the final one is
  // copied on return.
  const std::string* highest = &versions.front();
  for (std::size_t i = 1; i < versions.size(); ++i) {
    // Only a strictly higher entry replaces the winner, so an equal later entry never displaces an
    // earlier one.
    if (CompareVersions(*highest, versions[i], tag) == -1) highest = &versions[i];
  }
  return *highest;
}

std::string CreateVersionString(const std::vector<unsigned int>& parts,
                                const std::string& /*tag*/) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The dot goes before every part but the first, so the text has no leading or trailing dot.
    if (i > 0) text += '.';
    text += std::to_string(parts[i]);
  }
  return text;
}

bool IsValidVersionString(const std::string& version, const std::string& tag) {
  for (const std::string& field : Fields(version)) {
    if (!StringUtils::IsNumber(field, tag)) {
      LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", __func__, "]"), "Version field:", field,
                        "is not valid!");
      return false;
    }
  }
  return true;
}

}  // namespace Quoventa::ZRTUtils::VersionUtils
