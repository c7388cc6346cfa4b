/*
 * Tests Bundle::ExecutablePath on bundles laid out in a temporary folder. A name is only accepted
 * when Contents/Info.plist holds a CFBundleExecutable string naming a regular file directly inside
 * Contents/MacOS. Missing folders, a missing key, a non-string value, an unparsable plist, no
 * plist, names that climb out or are "..", and a path that is a file are all refused. On refusal
 * the output argument must keep its prior value.
 */
#include "platform/bundle.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/xml_plist.h"

namespace {

using Quoventa::Platform::Bundle::ExecutablePath;

TEST(BundleExecutablePath, NamesOnlyARegularFileInsideContentsMacOS) {
  QvTest::TempDir dir;
  QvTest::WriteFile(dir.Join("outside"), "x");
  QvTest::WriteFile(dir.Join("Good.app/Contents/MacOS/Tool"), "x");
  struct Case {
    std::string bundle;
    std::string plist;  // written to Contents/Info.plist unless empty
    bool found;
    std::string executable;
  } cases[] = {
      {"Good.app", QvTest::XmlPlist("<key>CFBundleExecutable</key><string>Tool</string>"), true,
       dir.Join("Good.app/Contents/MacOS/Tool")},
      {"Good.app/", "", true, dir.Join("Good.app/Contents/MacOS/Tool")},
      {"Missing.app", QvTest::XmlPlist("<key>CFBundleExecutable</key><string>Tool</string>"), false,
       ""},
      {"NoKey.app", QvTest::XmlPlist("<key>CFBundleName</key><string>Tool</string>"), false, ""},
      {"Number.app", QvTest::XmlPlist("<key>CFBundleExecutable</key><integer>3</integer>"), false, ""},
      {"Escape.app", QvTest::XmlPlist("<key>CFBundleExecutable</key><string>../../../outside</string>"),
       false, ""},
      {"Dots.app", QvTest::XmlPlist("<key>CFBundleExecutable</key><string>..</string>"), false, ""},
      {"Empty.app", QvTest::XmlPlist("<key>CFBundleExecutable</key><string></string>"), false, ""},
      {"Broken.app", "not a property list", false, ""},
      {"NoPlist.app", "", false, ""},
      {"outside", "", false, ""},  // a file, not a bundle folder
  };
  for (const auto& c : cases) {
    // "Good.app/" writes nothing, so it reads the plist written for "Good.app", and its trailing
    // slash must not change the result.
    if (!c.plist.empty()) QvTest::WriteFile(dir.Join(c.bundle + "/Contents/Info.plist"), c.plist);
    // NoPlist.app gets a real Contents/MacOS folder, so only the missing Info.plist can be the
    // reason for refusal.
    if (c.bundle == "NoPlist.app") QvTest::WriteFile(dir.Join("NoPlist.app/Contents/MacOS/x"), "");
  }
  // The folder named by "Dots.app"'s executable exists; it is still refused.
  QvTest::WriteFile(dir.Join("Dots.app/Contents/MacOS/keep"), "");
  for (const auto& c : cases) {
    // Starts as "untouched" so that a refusal which still writes the argument is caught.
    std::string executable = "untouched";
    EXPECT_EQ(ExecutablePath(dir.Join(c.bundle), executable), c.found) << "bundle=" << c.bundle;
    EXPECT_EQ(executable, c.found ? c.executable : "untouched") << "bundle=" << c.bundle;
  }
}

}  // namespace
