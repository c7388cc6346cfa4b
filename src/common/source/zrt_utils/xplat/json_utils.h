// JsonUtils: a thin layer over jsoncpp. JSON text to values and back, single
// values to and from plain types with fixed, forgiving rules, and flat string
// maps in and out of JSON objects and arrays. Stateless free functions.
//
// Conventions for the whole header:
// - `tag` is the caller's log label; only the functions that say they log use
//   it, through the utility log channel (log_utils.h).
// - jsoncpp keeps object members in byte order of their names; every walk over
//   an object's members here sees them in that order.
// - A few operations pass on jsoncpp's Json::LogicError for a value of a kind
//   they cannot work on; each says so with a WARNING line.
#pragma once

#include <json/json.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/source/zrt_utils/xplat/string_utils.h"  // OSString
#include "common/source/zrt_utils/xplat/zrt_status.h"

namespace Quoventa::ZRTUtils::JsonUtils {

using StringMap = std::unordered_map<std::string, std::string>;
using OSStringMap = std::unordered_map<OSString, OSString>;

// ---------------------------------------------------------------------------
// Text and files
// ---------------------------------------------------------------------------

// Parses all of `text` into `value` (jsoncpp's defaults without comment
// collection: comments and a trailing comma are accepted, text after the root
// value is ignored, a repeated member keeps its last value). True only when
// the parse succeeded and the root is an object or an array; a scalar root is
// still stored in `value` but gives false. `error` receives the reader's
// messages (empty after a clean parse); nesting deeper than 1000 levels gives
// false with the reader's message.
// Example: "[1,2]" ⇒ true; "{\"a\":1} junk" ⇒ true; "42" ⇒ false, value 42; "" ⇒ false.
[[nodiscard]] bool QvuString2Json(const std::string& text, Json::Value& value, std::string& error,
                                  const std::string& tag);

// Compact one-line text of `value`, members in name order, non-ASCII escaped;
// null gives the empty text (not "null").
// Example: {"b":1,"a":[true,null]} ⇒ {"a":[true,null],"b":1}.
std::string Json2Qvstring(const Json::Value& value, const std::string& tag);

// The JSON document in the file at `path`. A file that cannot be read (also
// anything but a regular file) gives null silently; one beyond 16 MiB gives
// null with one Warn line "failed to parse json, the file is too large:
// <path>"; text that is not valid JSON logs one Warn line "failed to parse
// json: <path>" and gives what was read before the error.
Json::Value ParseJson(const std::string& path, const std::string& tag);

// Sets the member `name` of the JSON object in the file at `path` to the
// string `value`, keeping the object's other members; a missing, empty or
// non-object file is replaced by an object with this one member. Missing
// folders on the path are created. The new document goes to a temporary file
// (ours, mode 0600 while it is written) beside the target, in the folder
// reached once and held, that then replaces it there, so a failed write
// leaves the old file whole; the target keeps its permission bits and a link
// stays a link. A link, at the file's place or on the way to it, is written
// through only where no other user could have put it or moved it there (the
// platform's no-follow walk judges it); ParseJson reads by the same rule.
// False, with one Warn line
// ("Failed to write json file: <path>"), when such a link is met, when a file
// there cannot be read whole (beyond 16 MiB, not a regular file, unreadable:
// it is left as it was), or when the write or the replacement fails; false
// with an "Exception occured" line when jsoncpp throws.
// WARNING: a failure to create the folders throws boost::filesystem::filesystem_error.
[[nodiscard]] bool SetJsonPropertyValue(const std::string& path, const std::string& name,
                                        const std::string& value, const std::string& tag);

// `out` = the text of the JSON string `value`, after being emptied first.
// Null gives ZRT_STATUS_JSON_KEY_NOT_FOUND; a value that is not a string
// gives ZRT_STATUS_JSON_CONVERSION_ERROR and leaves `out` empty.
[[nodiscard]] ZRTStatus SetStringFromJson(std::string& out, const Json::Value& value,
                                          std::string& error, const std::string& tag);

// Null ⇒ null; an array ⇒ a copy; anything else ⇒ a one-element array holding it.
Json::Value JsonElement2Array(const Json::Value& value, const std::string& tag);

// ---------------------------------------------------------------------------
// Single values
// ---------------------------------------------------------------------------

// `value` as T, never throwing and never logging; what does not convert gives
// T's zero (false, 0, 0.0, empty text). jsoncpp's kinds are tried in this
// order: bool, int (integral within 32-bit signed; 3.0 counts), uint
// (integral within 32-bit unsigned), int64 (only for long long), any number,
// string, array or object.
// - bool: a bool as it is; an int or uint not 0; any other number false; the
//   strings "true" and "True" true, all else false.
// - int: a bool 1 or 0; a uint keeps its 32 bits (3000000000 ⇒ -1294967296);
//   other numbers rounded up (2.1 ⇒ 3, -2.9 ⇒ -2), 0 when that falls outside
//   int; a string read like std::stoi (" 12abc" ⇒ 12, "abc" ⇒ 0).
// - long long: as int with 64 bits; a string read like std::stoll.
// - double: the number; a string read like std::stod.
// - std::string: "true"/"false"; integers in decimal; other numbers with six
//   decimals (2.5 ⇒ "2.500000", 5000000000 ⇒ "5000000000.000000"); a string
//   as it is; an array or object as Json2Qvstring. std::wstring: the same, wide.
// - Json::Value: a copy.
template <typename T>
T JsonAs(const Json::Value& value, const std::string& tag);

template <> bool JsonAs<bool>(const Json::Value& value, const std::string& tag);
template <> int JsonAs<int>(const Json::Value& value, const std::string& tag);
template <> long long JsonAs<long long>(const Json::Value& value, const std::string& tag);
template <> double JsonAs<double>(const Json::Value& value, const std::string& tag);
template <> std::string JsonAs<std::string>(const Json::Value& value, const std::string& tag);
template <> std::wstring JsonAs<std::wstring>(const Json::Value& value, const std::string& tag);
template <> Json::Value JsonAs<Json::Value>(const Json::Value& value, const std::string& tag);

// A JSON value of `value`, never throwing and never logging.
// - bool, int, long long, double: that value.
// - std::string: the empty text ⇒ null; a text whose root is an object or
//   array (QvuString2Json true) ⇒ the parsed value; any other text ⇒ a JSON
//   string of it ("42", "true" and a cut-off "{\"a\":" stay strings).
// - std::wstring: converted to UTF-8, then as std::string, except that the
//   empty text gives the empty JSON string, not null.
// - Json::Value: a copy.
// - std::set<std::string>: an array of its strings in order; the empty set ⇒ null.
template <typename T>
Json::Value AsJson(const T& value, const std::string& tag);

template <> Json::Value AsJson<bool>(const bool& value, const std::string& tag);
template <> Json::Value AsJson<int>(const int& value, const std::string& tag);
template <> Json::Value AsJson<long long>(const long long& value, const std::string& tag);
template <> Json::Value AsJson<double>(const double& value, const std::string& tag);
template <> Json::Value AsJson<std::string>(const std::string& value, const std::string& tag);
template <> Json::Value AsJson<std::wstring>(const std::wstring& value, const std::string& tag);
template <> Json::Value AsJson<Json::Value>(const Json::Value& value, const std::string& tag);
template <>
Json::Value AsJson<std::set<std::string>>(const std::set<std::string>& value,
                                          const std::string& tag);

// ---------------------------------------------------------------------------
// Maps and arrays
// ---------------------------------------------------------------------------

// Inserts, for each member of the object `object`, its name and its text
// (null ⇒ empty text, else JsonAs<std::string>); a name the map already holds
// keeps its entry. `out` is not cleared first; null adds nothing. Always
// ZRT_STATUS_SUCCESS.
// WARNING: a value that is neither an object nor null throws Json::LogicError.
// Example: {"a":null,"b":2} ⇒ a → "", b → "2".
ZRTStatus JsonToMap(const Json::Value& object, StringMap& out, const std::string& tag);

// JsonToMap into a map of OS strings.
ZRTStatus JsonToOSMap(const Json::Value& object, OSStringMap& out, const std::string& tag);

// Appends one map per element of `array` (an object is walked over its member
// values), each filled like JsonToMap; a null element gives an empty map. Null
// adds nothing and gives ZRT_STATUS_SUCCESS; a string, number or bool has no
// elements and gives ZRT_STATUS_JSON_ARRAY_EXPECTED. `out` is not cleared first.
// WARNING: an element that is neither an object nor null throws Json::LogicError.
template <typename Map>
ZRTStatus JsonArrayToMapVectors(const Json::Value& array, std::vector<Map>& out,
                                const std::string& tag);
extern template ZRTStatus JsonArrayToMapVectors(const Json::Value&, std::vector<StringMap>&,
                                                const std::string&);

// Sets the member of `out` named by each entry's key to the entry's value as a
// JSON string; null `out` becomes an object; other members stay. Always
// ZRT_STATUS_SUCCESS.
// WARNING: an `out` that is neither null nor an object throws Json::LogicError.
template <typename Map>
ZRTStatus MapToJson(const Map& map, Json::Value& out, const std::string& tag);
extern template ZRTStatus MapToJson(const std::map<std::string, std::string>&, Json::Value&,
                                    const std::string&);
extern template ZRTStatus MapToJson(const StringMap&, Json::Value&, const std::string&);

// Appends one MapToJson object per map to `out` (null becomes an array); an
// empty map appends null, not {}. Always ZRT_STATUS_SUCCESS.
// WARNING: an `out` that is neither null nor an array throws Json::LogicError.
template <typename Map>
ZRTStatus ArrayMapToJson(const std::vector<Map>& maps, Json::Value& out, const std::string& tag);
extern template ZRTStatus ArrayMapToJson(const std::vector<StringMap>&, Json::Value&,
                                         const std::string&);

// Merges `source` into the array `target`: an empty source (null, [] or {})
// changes nothing; an empty target becomes a copy of the source; otherwise an
// object source is appended whole and an array source element by element.
// A string, number or bool source with a non-empty target leaves the target
// unchanged and gives ZRT_STATUS_JSON_ARRAY_EXPECTED; everything else
// ZRT_STATUS_SUCCESS. `source` may be `target` itself or a part of it.
// WARNING: a non-empty target that is not an array throws Json::LogicError.
// Example: [3] into [1,2] ⇒ [1,2,3]; {"x":1} into [1] ⇒ [1,{"x":1}].
ZRTStatus MergeJsonArrays(const Json::Value& source, Json::Value& target);

// Null gives ZRT_STATUS_FAILED and stays null; an array stays as it is; any
// other value is wrapped in a one-element array (ZRT_STATUS_SUCCESS).
ZRTStatus ConvertToJsonArray(Json::Value& value, const std::string& tag);

// An object with exactly one member is replaced by that member's value when
// it is an array, else by a one-element array holding it. Null, arrays,
// empty objects and objects with more members are left unchanged.
// WARNING: a string, number or bool throws Json::LogicError.
// Example: {"k":[1,2]} ⇒ [1,2]; {"k":5} ⇒ [5].
void FlattenElement(Json::Value& value, const std::string& tag);

}  // namespace Quoventa::ZRTUtils::JsonUtils
