/*
 * Tests JsonUtils: conversions between JSON values and C++ types in both directions, parsing and
 * writing text, reading files with ParseJson, writing one member with SetJsonPropertyValue, and
 * reshaping values into maps and arrays. The local Parse and Compact helpers build expected values
 * with the jsoncpp reader and a compact writer, apart from the functions under test. Logging tests
 * use CapturedLog and read lines_ directly. File tests that need root or another user either skip
 * or run in a child process. The FIFO test runs under a watchdog child, so a blocking read ends
 * the test instead of stalling it.
 */
#include "common/source/zrt_utils/xplat/json_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <functional>
#include <limits>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

using namespace Quoventa::ZRTUtils::JsonUtils;
using Quoventa::ZRTUtils::OSString;
using JsonLog = QvTest::CapturedLog;

// The value of a JSON text that the test itself writes; fails the test when
// the text does not parse.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::string error;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // EXPECT rather than ASSERT: on bad text the test goes on and gets whatever was parsed.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &error))
      << text << ": " << error;
  return value;
}

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // Empty indentation makes the writer emit one line with no spaces between tokens; it is used
  // only in failure messages.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Fractions are rounded up toward positive infinity (2.1 → 3, -2.9 → -2). Numbers that do not fit
// int give int 0 and bool false, except 3000000000u, which wraps to -1294967296. Only integral
// numbers and "true"/"True" give true. Text numbers skip leading space and stop at junk (" 12abc"
// → 12). "1e999" gives int 1 but double 0.0.
TEST(JsonAs, EachTypeFromEachKindOfValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct Case {
    Json::Value value;
    bool as_bool;
    int as_int;
    long long as_long_long;
    double as_double;
    std::string as_string;
  } cases[] = {
      {Json::Value(), false, 0, 0, 0.0, ""},
      {Json::Value(true), true, 1, 1, 1.0, "true"},
      {Json::Value(false), false, 0, 0, 0.0, "false"},
      {Json::Value(7), true, 7, 7, 7.0, "7"},
      {Json::Value(0), false, 0, 0, 0.0, "0"},
      {Json::Value(-3), true, -3, -3, -3.0, "-3"},
      {Json::Value(3.0), true, 3, 3, 3.0, "3"},
      {Json::Value(2.5), false, 3, 3, 2.5, "2.500000"},
      {Json::Value(2.1), false, 3, 3, 2.1, "2.100000"},
      {Json::Value(-2.9), false, -2, -2, -2.9, "-2.900000"},
      {Json::Value(0.5), false, 1, 1, 0.5, "0.500000"},
      {Json::Value(3000000000u), true, -1294967296, 3000000000LL, 3e9, "3000000000"},
      {Json::Value(Json::Int64{5000000000}), false, 0, 5000000000LL, 5e9, "5000000000.000000"},
      {Json::Value(std::numeric_limits<Json::Int64>::min()), false, 0,
       std::numeric_limits<long long>::min(), -9223372036854775808.0,
       "-9223372036854775808.000000"},
      {Json::Value(std::numeric_limits<Json::UInt64>::max()), false, 0, 0, 18446744073709551616.0,
       "18446744073709551616.000000"},
      {Json::Value(9.3e18), false, 0, 0, 9.3e18, "9300000000000000000.000000"},
      {Json::Value(-1e300), false, 0, 0, -1e300, std::to_string(-1e300)},
      {Json::Value(inf), false, 0, 0, inf, "inf"},
      {Json::Value("true"), true, 0, 0, 0.0, "true"},
      {Json::Value("True"), true, 0, 0, 0.0, "True"},
      {Json::Value("TRUE"), false, 0, 0, 0.0, "TRUE"},
      {Json::Value(" 12abc"), false, 12, 12, 12.0, " 12abc"},
      {Json::Value("2.5"), false, 2, 2, 2.5, "2.5"},
      {Json::Value("abc"), false, 0, 0, 0.0, "abc"},
      {Json::Value("99999999999"), false, 0, 99999999999LL, 99999999999.0, "99999999999"},
      {Json::Value("1e999"), false, 1, 1, 0.0, "1e999"},
      {Parse("[1,\"x\"]"), false, 0, 0, 0.0, "[1,\"x\"]"},
      {Parse("{\"b\":1,\"a\":{}}"), false, 0, 0, 0.0, "{\"a\":{},\"b\":1}"},
  };
  for (const Case& c : cases) {
    const std::string in = Compact(c.value);
    EXPECT_EQ(JsonAs<bool>(c.value, ""), c.as_bool) << "value=" << in;
    EXPECT_EQ(JsonAs<int>(c.value, ""), c.as_int) << "value=" << in;
    EXPECT_EQ(JsonAs<long long>(c.value, ""), c.as_long_long) << "value=" << in;
    EXPECT_EQ(JsonAs<double>(c.value, ""), c.as_double) << "value=" << in;
    EXPECT_EQ(JsonAs<std::string>(c.value, ""), c.as_string) << "value=" << in;
    // The expected wide text is the narrow one widened char by char, which holds because every
    // expected text is ASCII.
    EXPECT_EQ(JsonAs<std::wstring>(c.value, ""),
              std::wstring(c.as_string.begin(), c.as_string.end()))
        << "value=" << in;
    EXPECT_EQ(JsonAs<Json::Value>(c.value, ""), c.value) << "value=" << in;
  }
}

TEST(JsonAs, WideTextIsDecodedFromUtf8) {
  // UTF-8 is decoded into wide characters; an invalid byte such as 0xFF makes the whole result
  // empty.
  EXPECT_EQ(JsonAs<std::wstring>(Json::Value("a\xC3\xA9"), ""), L"a\u00E9");
  EXPECT_EQ(JsonAs<std::wstring>(Json::Value("\xFF"), ""), L"");
}

// Text is parsed only when it yields an object or array root, and text after a complete object is
// dropped. Scalar words like "42", "null" and "true" stay strings, as do cut-off or 1001-deep
// text. Empty narrow text gives null but empty wide text gives "". A set becomes a sorted array,
// and an empty set becomes null.
TEST(AsJson, EachSourceType) {
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const struct Case {
    std::string label;
    Json::Value actual;
    Json::Value expected;
  } cases[] = {
      {"bool", AsJson<bool>(true, ""), Json::Value(true)},
      {"int", AsJson<int>(-5, ""), Json::Value(-5)},
      {"long long", AsJson<long long>(std::numeric_limits<long long>::min(), ""),
       Json::Value(std::numeric_limits<Json::Int64>::min())},
      {"double", AsJson<double>(2.5, ""), Json::Value(2.5)},
      {"empty text", AsJson<std::string>("", ""), Json::Value()},
      {"object text", AsJson<std::string>(R"({"a":"b"})", ""), Parse(R"({"a":"b"})")},
      {"array text", AsJson<std::string>("[1,2]", ""), Parse("[1,2]")},
      {"object with tail", AsJson<std::string>(R"({"a":1} tail)", ""), Parse(R"({"a":1})")},
      {"number text", AsJson<std::string>("42", ""), Json::Value("42")},
      {"null text", AsJson<std::string>("null", ""), Json::Value("null")},
      {"bool text", AsJson<std::string>("true", ""), Json::Value("true")},
      {"word", AsJson<std::string>("hello", ""), Json::Value("hello")},
      {"cut-off object", AsJson<std::string>(R"({"a":)", ""), Json::Value(R"({"a":)")},
      {"too deep", AsJson<std::string>(deep, ""), Json::Value(deep)},
      {"empty wide text", AsJson<std::wstring>(L"", ""), Json::Value("")},
      {"wide object", AsJson<std::wstring>(L"{\"a\":\"\u00E9\"}", ""),
       Parse("{\"a\":\"\xC3\xA9\"}")},
      {"wide word", AsJson<std::wstring>(L"w", ""), Json::Value("w")},
      {"value", AsJson<Json::Value>(Parse("[null]"), ""), Parse("[null]")},
      {"set", AsJson<std::set<std::string>>({"b", "a"}, ""), Parse(R"(["a","b"])")},
      {"empty set", AsJson<std::set<std::string>>({}, ""), Json::Value()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.label << ": " << Compact(c.actual);
    // The type is checked as well as the value.
    EXPECT_EQ(c.actual.type(), c.expected.type()) << c.label;
  }
  // Json::Int64 is long here; the full 64-bit value must survive.
  EXPECT_TRUE(AsJson<long long>(std::numeric_limits<long long>::max(), "").isInt64());
  // isInt64 alone would not show the value kept all its bits; comparing with max does.
  EXPECT_EQ(AsJson<long long>(std::numeric_limits<long long>::max(), "").asInt64(),
            std::numeric_limits<long long>::max());
}

// Only an object or array root returns true. Trailing text, a trailing comma and a leading comment
// are accepted. "42" parses but returns false with no error. Empty, cut-off and 1001-deep text
// fail with a message. error starts as "stale", so an empty error proves the call cleared it.
TEST(QvuString2Json, TrueOnlyForAnObjectOrArrayRoot) {
  const struct Case {
    std::string text;
    bool result;
    bool error_empty;
  } cases[] = {
      {"[1,2]", true, true},
      {R"({"a":1} anything)", true, true},
      {R"({"a":1,})", true, true},
      {"// note\n{\"a\":1}", true, true},
      {"42", false, true},
      {"", false, false},
      {R"({"a":)", false, false},
      {std::string(1001, '[') + std::string(1001, ']'), false, false},
  };
  for (const Case& c : cases) {
    Json::Value value;
    std::string error = "stale";
    EXPECT_EQ(QvuString2Json(c.text, value, error, ""), c.result) << "text=" << c.text;
    EXPECT_EQ(error.empty(), c.error_empty) << "text=" << c.text << " error=" << error;
  }
  Json::Value number;
  std::string error;
  EXPECT_FALSE(QvuString2Json("42", number, error, ""));
  // Even when it returns false for a scalar root, the parsed value is handed back.
  EXPECT_EQ(number, Json::Value(42));
}

TEST(Json2Qvstring, CompactTextInNameOrder) {
  const struct Case {
    Json::Value value;
    std::string text;
  } cases[] = {
      {Json::Value(), ""},
      {Parse(R"({"b":1,"a":[true,null]})"), R"({"a":[true,null],"b":1})"},
      {Json::Value("x"), R"("x")"},
      {Json::Value("\xC3\xA9"), R"("\u00e9")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Json2Qvstring(c.value, ""), c.text) << c.text;
}

TEST_F(JsonLog, ParseJsonReadsFilesAndLogsBadText) {
  QvTest::TempDir dir;
  QvTest::WriteFile(dir.Join("good.json"), R"({"a":[1,2]})");
  QvTest::WriteFile(dir.Join("bad.json"), R"({"a":1,"b":)");

  // A missing file gives null and logs nothing; a good file logs nothing either.
  EXPECT_TRUE(ParseJson(dir.Join("missing.json"), "TAG").isNull());
  EXPECT_EQ(ParseJson(dir.Join("good.json"), "TAG"), Parse(R"({"a":[1,2]})"));
  EXPECT_TRUE(lines_.empty());

  // Bad text still returns what was parsed before the error ("a" is 1), with one warning naming
  // the file.
  const Json::Value partial = ParseJson(dir.Join("bad.json"), "TAG");
  EXPECT_EQ(partial["a"], Json::Value(1));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].level, LOGLEVEL_WARN);
  EXPECT_EQ(lines_[0].text, "[ ParseJson ]  TAG failed to parse json: " + dir.Join("bad.json") + " ");
}

// A FIFO given to ParseJson blocked it for ever; now it is a file that
// cannot be read. Run under a watchdog, so that a regression fails instead of
// hanging.
TEST_F(JsonLog, ParseJsonFailsAtOnceOnAFifo) {
  QvTest::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Join("fifo.json").c_str(), 0644), 0);
  QvTest::WriteFile(dir.Join("good.json"), R"({"a":[1,2]})");
  ASSERT_EQ(::symlink("good.json", dir.Join("link.json").c_str()), 0);
  // The FIFO must give null with no log line, and a relative link to a regular file must still be
  // read; the child's exit status carries the result.
  const std::optional<int> status = QvTest::RunInChildWithin(20000, [&] {
    const bool fifo = ParseJson(dir.Join("fifo.json"), "TAG").isNull() && lines_.empty();
    const bool link = ParseJson(dir.Join("link.json"), "TAG") == Parse(R"({"a":[1,2]})");
    return fifo && link ? 0 : 1;
  });
  // No status means the child did not finish in the time given.
  ASSERT_TRUE(status.has_value()) << "ParseJson blocked on the FIFO";
  EXPECT_EQ(*status, 0);
}

// A JSON object of `size` bytes.
std::string JsonOfSize(size_t size) { return R"({"a":")" + std::string(size - 8, 'x') + R"("})"; }

// The limit is 16 MiB: a file beyond it was refused as silently as a missing one.
TEST_F(JsonLog, ParseJsonSaysWhenAFileIsTooLarge) {
  QvTest::TempDir dir;
  // 17u << 20 is 17 × 1048576 bytes, one MiB over the limit.
  QvTest::WriteFile(dir.Join("large.json"), JsonOfSize(17u << 20));
  EXPECT_TRUE(ParseJson(dir.Join("large.json"), "TAG").isNull());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].level, LOGLEVEL_WARN);
  EXPECT_EQ(lines_[0].text,
            "[ ParseJson ]  TAG failed to parse json, the file is too large: " + dir.Join("large.json") + " ");
}

// Each test gets a fresh temp folder and its own captured log.
class SetJsonProperty : public QvTest::CapturedLog {
 protected:
  QvTest::TempDir dir_;
};

TEST_F(SetJsonProperty, WritesOneMemberAndCreatesFolders) {
  const std::string path = dir_.Join("x/y/settings.json");
  // Missing folders x/y are created on the way.
  EXPECT_TRUE(SetJsonPropertyValue(path, "k", "v", ""));
  // Styled output: tab indent, " : " between name and value, and no trailing newline.
  EXPECT_EQ(QvTest::ReadFile(path), "{\n\t\"k\" : \"v\"\n}");
  EXPECT_TRUE(lines_.empty());
}

// Other members survive. Empty text, text that does not parse, and an array root are all replaced
// by an object holding only the new member.
TEST_F(SetJsonProperty, KeepsTheOtherMembers) {
  const struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {R"({"a":1,"k":"old","z":[true]})", R"({"a":1,"k":"new","z":[true]})"},
      {"", R"({"k":"new"})"},
      {"not json", R"({"k":"new"})"},
      {"[1,2]", R"({"k":"new"})"},
  };
  const std::string path = dir_.Join("settings.json");
  for (const Case& c : cases) {
    QvTest::WriteFile(path, c.before);
    EXPECT_TRUE(SetJsonPropertyValue(path, "k", "new", "")) << "before=" << c.before;
    const auto text = QvTest::ReadFile(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(Parse(*text), Parse(c.after)) << "before=" << c.before;
  }
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir_.path()),
                          boost::filesystem::directory_iterator()),
            1);
}

TEST_F(SetJsonProperty, KeepsPermissionsAndLinks) {
  const std::string real = dir_.Join("real.json");
  const std::string link = dir_.Join("link.json");
  QvTest::WriteFile(real, R"({"a":"1"})");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  boost::filesystem::create_symlink(real, link);

  // Writing through a link changes the link's target; the link stays a link and the target keeps
  // its 0600 mode.
  EXPECT_TRUE(SetJsonPropertyValue(link, "b", "2", ""));
  EXPECT_TRUE(boost::filesystem::is_symlink(link));
  EXPECT_EQ(Parse(QvTest::ReadFile(real).value_or("")), Parse(R"({"a":"1","b":"2"})"));
  struct stat info {};
  ASSERT_EQ(stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Root writing into a folder of nobody's: a link nobody planted, at the file's
// place or on the way to it, is refused; the root-only file it leads to keeps
// its content and mode.
TEST_F(SetJsonProperty, NeverWritesThroughAnotherUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  const uid_t nobody = QvTest::NobodyUserId();
  // 0755 lets nobody traverse the temp folder, while root/ at 0700 stays closed to them.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  QvTest::WriteFileWithMode(dir_.Join("root/settings.json"), R"({"a":"1"})", 0600);
  ASSERT_EQ(chmod(dir_.Join("root").c_str(), 0700), 0);
  boost::filesystem::create_directories(dir_.Join("theirs"));
  boost::filesystem::create_symlink(dir_.Join("root/settings.json"), dir_.Join("theirs/settings.json"));
  boost::filesystem::create_symlink(dir_.Join("root"), dir_.Join("theirs/door"));
  for (const char* entry : {"theirs", "theirs/settings.json", "theirs/door"}) {
    // lchown changes the owner of each link itself, not the file it leads to.
    ASSERT_EQ(lchown(dir_.Join(entry).c_str(), nobody, static_cast<gid_t>(-1)), 0) << entry;
  }
  // The three paths are a link in the file's place, a link folder on the way, and a folder not yet
  // made behind that link. Each must fail with one line and leave the root-owned file as it was.
  for (const char* path : {"theirs/settings.json", "theirs/door/settings.json", "theirs/door/new/x.json"}) {
    lines_.clear();
    EXPECT_FALSE(SetJsonPropertyValue(dir_.Join(path), "key", "value", "")) << "path=" << path;
    EXPECT_EQ(QvTest::ReadFile(dir_.Join("root/settings.json")), R"({"a":"1"})") << "path=" << path;
    EXPECT_EQ(QvTest::ModeOf(dir_.Join("root/settings.json")), 0600) << "path=" << path;
    ASSERT_EQ(lines_.size(), 1u) << "path=" << path;
    EXPECT_EQ(lines_[0].text, "[ SetJsonPropertyValue ]   Failed to write json file: " + dir_.Join(path) + " ");
  }
  // root/ still holds one entry, so nothing was created through the door link.
  EXPECT_EQ(QvTest::DescribeTree(dir_.Join("root")).size(), 1u);
}

// The target is a directory: the write fails with one tagged warning, the directory and its
// content stay, and no other entry appears in the temp folder.
TEST_F(SetJsonProperty, AFailedWriteIsReportedAndLeavesTheTargetAlone) {
  // The target is a folder: the new file cannot take its place.
  const std::string path = dir_.Join("taken");
  boost::filesystem::create_directories(path + "/inside");
  EXPECT_FALSE(SetJsonPropertyValue(path, "k", "v", "TAG"));
  EXPECT_TRUE(boost::filesystem::is_directory(path + "/inside"));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].level, LOGLEVEL_WARN);
  EXPECT_EQ(lines_[0].text, "[ SetJsonPropertyValue ]  TAG Failed to write json file: " + path + " ");
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir_.path()),
                          boost::filesystem::directory_iterator()),
            1);
}

// A file it could not read was replaced by a document holding only the new
// member (17 MiB of settings became {"added":"y"}), and reported as success.
TEST_F(SetJsonProperty, NeverReplacesAFileItCannotRead) {
  // Each case leaves a settings file the call cannot read. The call must fail with one warning,
  // and the tree must afterwards hold only that file, described exactly as before.
  const std::string path = dir_.Join("settings.json");
  const std::string large = JsonOfSize(17u << 20);
  const struct Case {
    const char* name;
    std::function<void()> prepare;
    bool asNobody;  // run by a user who may not read the file
  } cases[] = {
      {"beyond 16 MiB", [&] { QvTest::WriteFile(path, large); }, false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, false},
      {"unreadable",
       [&] {
         // Mode 0200 with nobody as owner lets the child running as nobody write the file but not
         // read it; the folder is handed over too.
         QvTest::WriteFileWithMode(path, R"({"a":"1"})", 0200);
         ASSERT_EQ(::chown(dir_.path().c_str(), QvTest::NobodyUserId(), 0), 0);
         ASSERT_EQ(::chown(path.c_str(), QvTest::NobodyUserId(), 0), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    // Cases that hand the file to another user need root and are skipped otherwise.
    if (c.asNobody && ::geteuid() != 0) continue;  // root alone can hand the file to another user
    // Clears the previous case's file; mkfifo fails on an existing path, and the FIFO case follows
    // the large file.
    boost::filesystem::remove(path);
    c.prepare();
    const std::string before = QvTest::DescribeTree(dir_.path()).at("settings.json");
    lines_.clear();
    // Returns 0 or 1 so the same lambda can serve as the exit status of a child run as nobody.
    const auto call = [&] {
      const bool failed = !SetJsonPropertyValue(path, "added", "y", "TAG");
      const bool logged = lines_.size() == 1 && lines_[0].level == LOGLEVEL_WARN &&
                          lines_[0].text == "[ SetJsonPropertyValue ]  TAG Failed to write json file: " + path + " ";
      return failed && logged ? 0 : 1;
    };
    EXPECT_EQ(c.asNobody ? QvTest::RunInChildAs(QvTest::NobodyUserId(), call) : call(), 0) << c.name;
    // The file as it was, and nothing beside it.
    EXPECT_EQ(QvTest::DescribeTree(dir_.path()), (QvTest::Tree{{"settings.json", before}})) << c.name;
  }
}

// Only a string value succeeds. Null gives KEY_NOT_FOUND, and a number or array gives
// CONVERSION_ERROR. In each failing case out ends up empty, overwriting "stale".
TEST(SetStringFromJson, OnlyAStringIsASuccess) {
  const struct Case {
    Json::Value value;
    ZRTStatus status;
    std::string out;
  } cases[] = {
      {Json::Value("abc"), ZRT_STATUS_SUCCESS, "abc"},
      {Json::Value(""), ZRT_STATUS_SUCCESS, ""},
      {Json::Value(), ZRT_STATUS_JSON_KEY_NOT_FOUND, ""},
      {Json::Value(5), ZRT_STATUS_JSON_CONVERSION_ERROR, ""},
      {Parse("[\"a\"]"), ZRT_STATUS_JSON_CONVERSION_ERROR, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    std::string error;
    EXPECT_EQ(SetStringFromJson(out, c.value, error, ""), c.status) << Compact(c.value);
    EXPECT_EQ(out, c.out) << Compact(c.value);
  }
}

// Null and arrays are returned unchanged; every other value is wrapped in a one-element array.
TEST(JsonElement2Array, WrapsAllButNullAndArrays) {
  const struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"null", "null"}, {"[1]", "[1]"}, {"5", "[5]"}, {R"({"a":1})", R"([{"a":1}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonElement2Array(Parse(c.in), ""), Parse(c.out)) << "in=" << c.in;
  }
}

// Only names not already in the map are added, so "a" keeps "kept". Null members become "",
// numbers their text, and objects compact text. Null input succeeds and adds nothing, and a string
// input throws jsoncpp's LogicError.
TEST(JsonToMap, InsertsMissingNamesOnly) {
  StringMap map{{"a", "kept"}};
  EXPECT_EQ(JsonToMap(Parse(R"({"a":null,"b":2,"c":null,"d":{"x":true}})"), map, ""),
            ZRT_STATUS_SUCCESS);
  EXPECT_EQ(map, (StringMap{{"a", "kept"}, {"b", "2"}, {"c", ""}, {"d", R"({"x":true})"}}));

  Quoventa::ZRTUtils::JsonUtils::OSStringMap os_map;
  EXPECT_EQ(JsonToOSMap(Parse(R"({"p":"/q"})"), os_map, ""), ZRT_STATUS_SUCCESS);
  EXPECT_EQ(os_map.at(OSString("p")), OSString("/q"));

  EXPECT_EQ(JsonToMap(Json::Value(), map, ""), ZRT_STATUS_SUCCESS);
  EXPECT_EQ(map.size(), 4u);
  EXPECT_THROW(JsonToMap(Json::Value("s"), map, ""), Json::LogicError);
}

// An array gives one map per element, with a null element giving an empty map. An object gives one
// map per member value in name order ("y" before "z"). Null and [] give no maps, other scalars
// give ARRAY_EXPECTED, and a number element throws.
TEST(JsonArrayToMapVectors, OneMapPerElement) {
  const struct Case {
    std::string in;
    ZRTStatus status;
    std::vector<StringMap> maps;
  } cases[] = {
      {R"([{"a":1},null,{"b":"x","c":null}])", ZRT_STATUS_SUCCESS,
       {{{"a", "1"}}, {}, {{"b", "x"}, {"c", ""}}}},
      {R"({"z":{"a":1},"y":{"b":2}})", ZRT_STATUS_SUCCESS, {{{"b", "2"}}, {{"a", "1"}}}},
      {"null", ZRT_STATUS_SUCCESS, {}},
      {"[]", ZRT_STATUS_SUCCESS, {}},
      {R"("text")", ZRT_STATUS_JSON_ARRAY_EXPECTED, {}},
      {"7", ZRT_STATUS_JSON_ARRAY_EXPECTED, {}},
  };
  for (const Case& c : cases) {
    std::vector<StringMap> maps;
    EXPECT_EQ(JsonArrayToMapVectors(Parse(c.in), maps, ""), c.status) << "in=" << c.in;
    EXPECT_EQ(maps, c.maps) << "in=" << c.in;
  }
  std::vector<StringMap> maps;
  EXPECT_THROW(JsonArrayToMapVectors(Parse("[1]"), maps, ""), Json::LogicError);
}

// Existing members are overwritten or kept, never removed. An empty map becomes null in the array
// form, and a string target throws.
TEST(MapToJson, SetsMembersAndKeepsOthers) {
  Json::Value out = Parse(R"({"keep":1,"a":"old"})");
  EXPECT_EQ(MapToJson(std::map<std::string, std::string>{{"a", "x"}, {"b", "y"}}, out, ""),
            ZRT_STATUS_SUCCESS);
  EXPECT_EQ(out, Parse(R"({"keep":1,"a":"x","b":"y"})"));

  Json::Value array;
  EXPECT_EQ(ArrayMapToJson(std::vector<StringMap>{{{"a", "1"}}, {}}, array, ""),
            ZRT_STATUS_SUCCESS);
  EXPECT_EQ(array, Parse(R"([{"a":"1"},null])"));

  Json::Value text("s");
  EXPECT_THROW(MapToJson(StringMap{{"a", "b"}}, text, ""), Json::LogicError);
  EXPECT_THROW(ArrayMapToJson(std::vector<StringMap>{{}}, text, ""), Json::LogicError);
}

// A source array's elements are appended one by one, and a nested array stays one element; an
// object source is appended whole. A null or empty-array target is replaced by the source. An
// empty array, empty object or null source leaves the target alone. A string or number source
// gives ARRAY_EXPECTED, and an object target throws.
TEST(MergeJsonArrays, AppendsSourceToTarget) {
  const struct Case {
    std::string source;
    std::string target;
    ZRTStatus status;
    std::string merged;
  } cases[] = {
      {"[3]", "[1,2]", ZRT_STATUS_SUCCESS, "[1,2,3]"},
      {"[3,[4]]", "[1]", ZRT_STATUS_SUCCESS, "[1,3,[4]]"},
      {R"({"x":1})", "[1]", ZRT_STATUS_SUCCESS, R"([1,{"x":1}])"},
      {R"("s")", "null", ZRT_STATUS_SUCCESS, R"("s")"},
      {R"({"x":1})", "[]", ZRT_STATUS_SUCCESS, R"({"x":1})"},
      {"[]", "[1]", ZRT_STATUS_SUCCESS, "[1]"},
      {"{}", "[1]", ZRT_STATUS_SUCCESS, "[1]"},
      {"null", "[1]", ZRT_STATUS_SUCCESS, "[1]"},
      {R"("s")", "[1]", ZRT_STATUS_JSON_ARRAY_EXPECTED, "[1]"},
      {"5", "[1]", ZRT_STATUS_JSON_ARRAY_EXPECTED, "[1]"},
  };
  for (const Case& c : cases) {
    Json::Value target = Parse(c.target);
    EXPECT_EQ(MergeJsonArrays(Parse(c.source), target), c.status)
        << "source=" << c.source << " target=" << c.target;
    EXPECT_EQ(target, Parse(c.merged)) << "source=" << c.source << " target=" << c.target;
  }
  Json::Value object = Parse(R"({"a":1})");
  EXPECT_THROW(MergeJsonArrays(Parse("[1]"), object), Json::LogicError);
}

// The result is as if the source were copied before appending: [1,2] merged into itself gives
// [1,2,1,2], and nested[0] adds 7 and 8.
TEST(MergeJsonArrays, SourceInsideTheTarget) {
  Json::Value target = Parse("[1,2]");
  EXPECT_EQ(MergeJsonArrays(target, target), ZRT_STATUS_SUCCESS);
  EXPECT_EQ(target, Parse("[1,2,1,2]"));

  Json::Value nested = Parse("[[7,8],9]");
  EXPECT_EQ(MergeJsonArrays(nested[0], nested), ZRT_STATUS_SUCCESS);
  EXPECT_EQ(nested, Parse("[[7,8],9,7,8]"));
}

// Null returns FAILED and stays null, an array is left as is, and any other value is wrapped in an
// array.
TEST(ConvertToJsonArray, WrapsAllButNull) {
  const struct Case {
    std::string in;
    ZRTStatus status;
    std::string out;
  } cases[] = {
      {"null", ZRT_STATUS_FAILED, "null"},
      {"[1]", ZRT_STATUS_SUCCESS, "[1]"},
      {R"("s")", ZRT_STATUS_SUCCESS, R"(["s"])"},
      {R"({"a":[1]})", ZRT_STATUS_SUCCESS, R"([{"a":[1]}])"},
  };
  for (const Case& c : cases) {
    Json::Value value = Parse(c.in);
    EXPECT_EQ(ConvertToJsonArray(value, ""), c.status) << "in=" << c.in;
    EXPECT_EQ(value, Parse(c.out)) << "in=" << c.in;
  }
}

// An object with exactly one member becomes that member's value, wrapped in an array unless it
// already is one, and only one level deep. Objects with several members or none, null, and arrays
// are unchanged; a string throws.
TEST(FlattenElement, ReplacesAOneMemberObjectByItsValue) {
  const struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {R"({"k":[1,2]})", "[1,2]"},
      {R"({"k":5})", "[5]"},
      {R"({"k":{"k":[3]}})", R"([{"k":[3]}])"},
      {R"({"k":null})", "[null]"},
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})"},
      {"{}", "{}"},
      {"null", "null"},
      {"[1]", "[1]"},
  };
  for (const Case& c : cases) {
    Json::Value value = Parse(c.in);
    FlattenElement(value, "");
    EXPECT_EQ(value, Parse(c.out)) << "in=" << c.in;
  }
  Json::Value text("s");
  EXPECT_THROW(FlattenElement(text, ""), Json::LogicError);
}

}  // namespace
