/*
 * Tests LauncherApp's reading of a setup XML file: GetJsonFromXml turns the file into a JSON
 * value, or leaves the value as it was and reports why, and IsUpdateMode reads the update flag
 * under Bundle/Configuration/Attributes. Each case writes its XML into a fresh temporary folder,
 * or writes no file, then checks the status and the result.
 */
#include "launcher_app/launcher_app.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using QvTest::TempDir;
using QvTest::WriteFile;

TEST(GetJsonFromXml, ConvertsOrLeavesTheValueAlone) {
  struct Case {
    std::string name;
    const char* xml;  // nullptr: no file
    ZRTStatus status;
    std::string json;  // the value afterwards, compact
  };
  const Case cases[] = {
      {"document", "<Bundle><Configuration><Attributes update=\"true\"/></Configuration></Bundle>",
       ZRT_STATUS_SUCCESS, R"({"Bundle":{"Configuration":{"Attributes":{"update":"true"}}}})"},
      {"missing", nullptr, ZRT_STATUS_FILE_NOT_FOUND, R"({"kept":1})"},
      {"malformed", "<Bundle><Configuration>", ZRT_STATUS_FAILED, R"({"kept":1})"},
  };
  for (const Case& c : cases) {
    // A new folder per case, so the case without a file never finds one left by an earlier case.
    TempDir dir;
    const std::string path = dir.Join("setup.xml");
    if (c.xml != nullptr) WriteFile(path, c.xml);
    Json::Value value;
    // A member set beforehand shows whether a failing conversion leaves the caller's value
    // untouched.
    value["kept"] = 1;
    EXPECT_EQ(LauncherApp().GetJsonFromXml(path, value), c.status) << c.name;
    Json::StreamWriterBuilder compact;
    // Empty indentation makes the writer's output compact, so it can be compared with the expected
    // strings.
    compact["indentation"] = "";
    EXPECT_EQ(Json::writeString(compact, value), c.json) << c.name;
  }
}

TEST(IsUpdateMode, ReadsTheUpdateAttribute) {
  const auto in_configuration = [](const std::string& inner) {
    return "<Bundle><Configuration>" + inner + "</Configuration></Bundle>";
  };
  struct Case {
    std::string xml;  // "<none>": no file
    ZRTStatus status;
    bool isUpdate;
  };
  // By these cases, "TRUE", "trueish", " true" and a child element count as update, while "yes",
  // "1" and "" do not.
  const Case cases[] = {
      {in_configuration("<Attributes update=\"TRUE\"/>"), ZRT_STATUS_SUCCESS, true},
      {in_configuration("<Attributes update=\"trueish\"/>"), ZRT_STATUS_SUCCESS, true},
      {in_configuration("<Attributes update=\" true\"/>"), ZRT_STATUS_SUCCESS, true},
      {in_configuration("<Attributes><update>true</update></Attributes>"), ZRT_STATUS_SUCCESS, true},
      {in_configuration("<Attributes update=\"yes\"/>"), ZRT_STATUS_SUCCESS, false},
      {in_configuration("<Attributes update=\"1\"/>"), ZRT_STATUS_SUCCESS, false},
      {in_configuration("<Attributes update=\"\"/>"), ZRT_STATUS_SUCCESS, false},
      {in_configuration("<Attributes other=\"true\"/>"), ZRT_STATUS_SUCCESS, false},
      // Other shapes read as a document without the attribute; nothing throws.
      {in_configuration("<Attributes update=\"true\"/><Attributes update=\"true\"/>"),
       ZRT_STATUS_SUCCESS, false},
      {"<Bundle>text</Bundle>", ZRT_STATUS_SUCCESS, false},
      {"<Other/>", ZRT_STATUS_SUCCESS, false},
      // Not convertible.
      {"<Bundle><Configuration>", ZRT_STATUS_FAILED, false},
      {"<?xml version=\"1.0\"?>", ZRT_STATUS_FAILED, false},
      {"<none>", ZRT_STATUS_FAILED, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Join("setup.xml");
    // Unlike GetJsonFromXml, a missing file gives ZRT_STATUS_FAILED here rather than
    // ZRT_STATUS_FILE_NOT_FOUND.
    if (c.xml != "<none>") WriteFile(path, c.xml);
    // Starting from the opposite value makes the check fail unless IsUpdateMode writes the flag,
    // even when it fails.
    bool isUpdate = !c.isUpdate;  // must be written in every case
    EXPECT_EQ(LauncherApp().IsUpdateMode(path, isUpdate), c.status) << c.xml;
    EXPECT_EQ(isUpdate, c.isUpdate) << c.xml;
  }
}

}  // namespace
