// JSON utilities over jsoncpp.
#include "common/source/zrt_utils/xplat/json_utils.h"

#include <boost/filesystem.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <type_traits>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "platform/held_folder.h"
#include "platform/no_follow_files.h"
#include "platform/regular_files.h"

namespace Quoventa::ZRTUtils::JsonUtils {

namespace {

using UtilsLogStatementManager::LogStatement;
namespace fs = boost::filesystem;

// `value` rounded up, or 0 when that is not a value of Integer (NaN included):
// converting such a double would be undefined.
template <typename Integer>
Integer CeilToInteger(double value) {
  static_assert(std::is_signed_v<Integer>);
  const double rounded = std::ceil(value);
  // Both bounds are powers of two, exact as doubles.
  const double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
  const double beyond = -lowest;
  return rounded >= lowest && rounded < beyond ? static_cast<Integer>(rounded) : 0;
}

// Runs a standard text-to-number reader; 0 when it throws.
template <typename Number, typename Reader>
Number ReadNumber(const std::string& text, Reader read) {
  try {
    return read(text);
  } catch (const std::exception&) {
    return Number{};
  }
}

bool IsScalar(const Json::Value& value) {
  return !value.isNull() && !value.isArray() && !value.isObject();
}

template <typename Map, typename Convert>
void FillMap(const Json::Value& object, Map& out, Convert convert) {
  for (const std::string& name : object.getMemberNames()) {
    const Json::Value& member = object[name];
    const std::string text = member.isNull() ? std::string() : JsonAs<std::string>(member, "");
    out.emplace(convert(name), convert(text));
  }
}

std::string Same(const std::string& text) { return text; }

// The JSON object in the file `name` of `folder` into `document` (null when it
// holds no object) and its permission bits into `mode`; a missing file leaves
// both as they are. False when a file there cannot be read whole: it must not
// be replaced by a document that lost its members.
bool ReadExisting(const Platform::HeldFolder& folder, const std::string& name, Json::Value& document,
                  unsigned& mode, const std::string& tag) {
  std::error_code error;
  Platform::NoFollowFiles::Entry opened;
  const Platform::ScopedFd file = folder.OpenFile(name, Platform::FileAccess::kRead, 0, error, &opened);
  if (!file.valid()) return error == std::errc::no_such_file_or_directory;
  std::string old;
  if (!Platform::ReadOpenRegularFile(file.get(), Platform::kMaxDocumentBytes, old, error)) return false;
  std::string parseError;
  if (!QvuString2Json(old, document, parseError, tag) || !document.isObject()) document = Json::Value();
  mode = opened.mode;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text and files
// ---------------------------------------------------------------------------

bool QvuString2Json(const std::string& text, Json::Value& value, std::string& error,
                    const std::string& /*tag*/) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  error.clear();
  try {
    const bool parsed = reader->parse(text.data(), text.data() + text.size(), &value, &error);
    return parsed && (value.isObject() || value.isArray());
  } catch (const Json::Exception& e) {
    error = e.what();
    return false;
  }
}

std::string Json2Qvstring(const Json::Value& value, const std::string& /*tag*/) {
  if (value.isNull()) return std::string();
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

Json::Value ParseJson(const std::string& path, const std::string& tag) {
  Json::Value value;
  // Read whole first, so a FIFO or device at the path fails at once instead of
  // blocking or streaming for ever.
  std::string text;
  std::error_code error;
  if (!Platform::ReadRegularFile(path, Platform::kMaxDocumentBytes, Platform::FinalLink::kFollow,
                                 text, error)) {
    // A missing file says nothing; one refused for its size is not missing.
    if (error == std::errc::file_too_large) {
      LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", __func__, "]"), tag,
                        "failed to parse json, the file is too large:", path);
    }
    return value;
  }
  std::istringstream in(text);
  try {
    in >> value;
  } catch (const std::exception&) {
    LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", __func__, "]"), tag,
                      "failed to parse json:", path);
  }
  return value;
}

bool SetJsonPropertyValue(const std::string& path, const std::string& name,
                          const std::string& value, const std::string& tag) {
  const std::string prefix = LogStatement("[", __func__, "]");
  const fs::path folder = fs::path(path).parent_path();
  bool refused = false;
  if (!folder.empty() && !fs::is_directory(folder)) {
    // Made without passing another user's link, as the log set-up makes its folders.
    bool created = false;
    std::error_code error;
    if (!Platform::NoFollowFiles::CreateFolders(folder.string(), created, error)) {
      refused = error == std::errc::operation_not_permitted;
      if (!refused) {
        throw fs::filesystem_error(
            "boost::filesystem::create_directories", folder,
            boost::system::error_code(error.value(), boost::system::system_category()));
      }
    }
  }
  // A link at the path is written through to the file it names, so the link
  // survives, but only where the walk's rule lets it be followed: a link that
  // another user could have put or moved there could steer the write into any
  // file.
  Platform::HeldFolder held;
  std::string file;
  Json::Value document;
  unsigned mode = Platform::DefaultFileMode();
  std::error_code reached;
  if (refused || !held.OpenParentFollowing(path, file, reached) ||
      !ReadExisting(held, file, document, mode, tag)) {
    LogUtils::Logging(LOGLEVEL_WARN, prefix, tag, "Failed to write json file:", path);
    return false;
  }

  try {
    if (document.isNull()) document = Json::Value(Json::objectValue);
    document[name] = value;
    // The new document goes to a fresh file of root's (0600 while written)
    // beside the target, in the held folder, and is renamed over it there.
    const Json::StreamWriterBuilder builder;
    Platform::StagedEntry staged(held, file, "." + file + ".%%%%%%%%.tmp");
    std::error_code error;
    if (!staged.Write(Json::writeString(builder, document), mode, error) || !staged.Commit(error)) {
      LogUtils::Logging(LOGLEVEL_WARN, prefix, tag, "Failed to write json file:", path);
      return false;
    }
    return true;
  } catch (const Json::Exception& e) {
    LogUtils::Logging(LOGLEVEL_WARN, prefix, tag, "Exception occured", std::string(e.what()));
    return false;
  }
}

ZRTStatus SetStringFromJson(std::string& out, const Json::Value& value, std::string& error,
                            const std::string& tag) {
  out.clear();
  try {
    if (value.isNull()) return ZRT_STATUS_JSON_KEY_NOT_FOUND;
    if (!value.isString()) return ZRT_STATUS_JSON_CONVERSION_ERROR;
    out = value.asString();
    return ZRT_STATUS_SUCCESS;
  } catch (const Json::Exception& e) {
    error = e.what();
    LogUtils::Logging(LOGLEVEL_WARN, LogStatement("[", __func__, "]"), tag, "Exception occured",
                      error);
    return ZRT_STATUS_JSON_PARSE_ERROR;
  }
}

Json::Value JsonElement2Array(const Json::Value& value, const std::string& /*tag*/) {
  if (value.isNull() || value.isArray()) return value;
  Json::Value array(Json::arrayValue);
  array.append(value);
  return array;
}

// ---------------------------------------------------------------------------
// Single values
// ---------------------------------------------------------------------------

template <>
bool JsonAs<bool>(const Json::Value& value, const std::string& /*tag*/) {
  if (value.isBool()) return value.asBool();
  if (value.isInt()) return value.asInt() != 0;
  if (value.isUInt()) return value.asUInt() != 0;
  if (value.isString()) {
    const std::string text = value.asString();
    return text == "true" || text == "True";
  }
  return false;
}

template <>
int JsonAs<int>(const Json::Value& value, const std::string& /*tag*/) {
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isInt()) return value.asInt();
  if (value.isUInt()) return static_cast<int>(value.asUInt());
  if (value.isDouble()) return CeilToInteger<int>(value.asDouble());
  if (value.isString()) {
    return ReadNumber<int>(value.asString(), [](const std::string& t) { return std::stoi(t); });
  }
  return 0;
}

template <>
long long JsonAs<long long>(const Json::Value& value, const std::string& /*tag*/) {
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isInt() || value.isUInt() || value.isInt64()) {
    return static_cast<long long>(value.asInt64());
  }
  if (value.isDouble()) return CeilToInteger<long long>(value.asDouble());
  if (value.isString()) {
    return ReadNumber<long long>(value.asString(),
                                 [](const std::string& t) { return std::stoll(t); });
  }
  return 0;
}

template <>
double JsonAs<double>(const Json::Value& value, const std::string& /*tag*/) {
  if (value.isBool()) return value.asBool() ? 1.0 : 0.0;
  if (value.isInt()) return value.asInt();
  if (value.isUInt()) return value.asUInt();
  if (value.isDouble()) return value.asDouble();
  if (value.isString()) {
    return ReadNumber<double>(value.asString(), [](const std::string& t) { return std::stod(t); });
  }
  return 0.0;
}

template <>
std::string JsonAs<std::string>(const Json::Value& value, const std::string& tag) {
  if (value.isBool()) return value.asBool() ? "true" : "false";
  if (value.isInt()) return std::to_string(value.asInt());
  if (value.isUInt()) return std::to_string(value.asUInt());
  if (value.isDouble()) return std::to_string(value.asDouble());
  if (value.isString()) return value.asString();
  if (value.isArray() || value.isObject()) return Json2Qvstring(value, tag);
  return std::string();
}

template <>
std::wstring JsonAs<std::wstring>(const Json::Value& value, const std::string& tag) {
  if (value.isBool()) return value.asBool() ? L"true" : L"false";
  if (value.isInt()) return std::to_wstring(value.asInt());
  if (value.isUInt()) return std::to_wstring(value.asUInt());
  if (value.isDouble()) return std::to_wstring(value.asDouble());
  if (value.isString()) return StringUtils::StringToWString(value.asString(), tag);
  if (value.isArray() || value.isObject()) {
    return StringUtils::StringToWString(Json2Qvstring(value, tag), tag);
  }
  return std::wstring();
}

template <>
Json::Value JsonAs<Json::Value>(const Json::Value& value, const std::string& /*tag*/) {
  return value;
}

template <>
Json::Value AsJson<bool>(const bool& value, const std::string& /*tag*/) {
  return Json::Value(value);
}

template <>
Json::Value AsJson<int>(const int& value, const std::string& /*tag*/) {
  return Json::Value(value);
}

// Json::Int64 is long on this platform, not long long.
template <>
Json::Value AsJson<long long>(const long long& value, const std::string& /*tag*/) {
  return Json::Value(static_cast<Json::Int64>(value));
}

template <>
Json::Value AsJson<double>(const double& value, const std::string& /*tag*/) {
  return Json::Value(value);
}

template <>
Json::Value AsJson<std::string>(const std::string& value, const std::string& tag) {
  if (value.empty()) return Json::Value();
  Json::Value parsed;
  std::string error;
  if (QvuString2Json(value, parsed, error, tag)) return parsed;
  return Json::Value(value);
}

template <>
Json::Value AsJson<std::wstring>(const std::wstring& value, const std::string& tag) {
  const std::string text = StringUtils::WStringToString(value, tag);
  Json::Value parsed;
  std::string error;
  if (QvuString2Json(text, parsed, error, tag)) return parsed;
  return Json::Value(text);
}

template <>
Json::Value AsJson<Json::Value>(const Json::Value& value, const std::string& /*tag*/) {
  return value;
}

template <>
Json::Value AsJson<std::set<std::string>>(const std::set<std::string>& value,
                                          const std::string& /*tag*/) {
  Json::Value array;
  for (const std::string& element : value) array.append(element);
  return array;
}

// ---------------------------------------------------------------------------
// Maps and arrays
// ---------------------------------------------------------------------------

ZRTStatus JsonToMap(const Json::Value& object, StringMap& out, const std::string& /*tag*/) {
  FillMap(object, out, Same);
  return ZRT_STATUS_SUCCESS;
}

ZRTStatus JsonToOSMap(const Json::Value& object, OSStringMap& out, const std::string& tag) {
  FillMap(object, out,
          [&tag](const std::string& text) { return StringUtils::StringToOSString(text, tag); });
  return ZRT_STATUS_SUCCESS;
}

template <typename Map>
ZRTStatus JsonArrayToMapVectors(const Json::Value& array, std::vector<Map>& out,
                                const std::string& /*tag*/) {
  if (IsScalar(array)) return ZRT_STATUS_JSON_ARRAY_EXPECTED;
  for (const Json::Value& element : array) {
    Map map;
    FillMap(element, map, Same);
    out.push_back(map);
  }
  return ZRT_STATUS_SUCCESS;
}
template ZRTStatus JsonArrayToMapVectors(const Json::Value&, std::vector<StringMap>&,
                                         const std::string&);

template <typename Map>
ZRTStatus MapToJson(const Map& map, Json::Value& out, const std::string& /*tag*/) {
  for (const auto& [key, text] : map) out[key] = text;
  return ZRT_STATUS_SUCCESS;
}
template ZRTStatus MapToJson(const std::map<std::string, std::string>&, Json::Value&,
                             const std::string&);
template ZRTStatus MapToJson(const StringMap&, Json::Value&, const std::string&);

template <typename Map>
ZRTStatus ArrayMapToJson(const std::vector<Map>& maps, Json::Value& out, const std::string& tag) {
  for (const Map& map : maps) {
    Json::Value object;
    MapToJson(map, object, tag);
    out.append(object);
  }
  return ZRT_STATUS_SUCCESS;
}
template ZRTStatus ArrayMapToJson(const std::vector<StringMap>&, Json::Value&, const std::string&);

ZRTStatus MergeJsonArrays(const Json::Value& source, Json::Value& target) {
  if (source.empty()) return ZRT_STATUS_SUCCESS;
  // A copy first: `source` may live inside `target`, which grows below.
  const Json::Value copy = source;
  if (target.empty()) {
    target = copy;
    return ZRT_STATUS_SUCCESS;
  }
  if (IsScalar(copy)) return ZRT_STATUS_JSON_ARRAY_EXPECTED;
  Json::ArrayIndex index = target.size();
  if (copy.isObject()) {
    target[index] = copy;
  } else {
    for (const Json::Value& element : copy) target[index++] = element;
  }
  return ZRT_STATUS_SUCCESS;
}

ZRTStatus ConvertToJsonArray(Json::Value& value, const std::string& tag) {
  if (value.isNull()) return ZRT_STATUS_FAILED;
  if (!value.isArray()) value = JsonElement2Array(value, tag);
  return ZRT_STATUS_SUCCESS;
}

void FlattenElement(Json::Value& value, const std::string& /*tag*/) {
  if (value.isNull() || value.isArray()) return;
  const std::vector<std::string> names = value.getMemberNames();
  if (names.size() != 1) return;
  // A copy of the member first: assigning a part of `value` to `value` itself
  // would release the part while it is being read.
  const Json::Value member = value[names.front()];
  if (member.isArray()) {
    value = member;
  } else {
    value = Json::Value(Json::arrayValue);
    value.append(member);
  }
}

}  // namespace Quoventa::ZRTUtils::JsonUtils
