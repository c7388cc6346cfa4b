/*
 * Tests the macOS bundle and property-list helpers of FileUtils: reading a version from an
 * application bundle's Contents/Info.plist, reading and updating single keys of XML and binary
 * lists, removing a list file, resolving a bundle's executable, listing the bundle identifiers of
 * running processes, and choosing the log folder. Each test builds its inputs in the temporary
 * folder dir_ and checks the log lines every call wrote through the CapturedLog base. TakeLines
 * drains those lines, so each case reads them before the next call, or lines would carry over into
 * the next comparison. Every output argument starts as "untouched", so a failed call can be shown
 * to leave it alone.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>

#include "common/source/zrt_utils/xplat/file_utils.h"
#include "platform/property_list.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/nested_plist.h"
#include "support/test_support.h"
#include "support/xml_plist.h"

namespace {

using namespace Quoventa::ZRTUtils;
using Quoventa::Platform::PlistDictionary;
using Quoventa::Platform::PlistFormat;

// Writes a binary list holding the given strings plus the integer Count of 7, creating parent
// folders first. The integer lets tests check that non-string keys are neither read as strings nor
// dropped by an update. Because this helper returns void, the ASSERT_TRUE can only end the helper,
// not the calling test.
void WriteBinaryPlist(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& strings) {
  PlistDictionary list;
  for (const auto& [key, value] : strings) list.SetString(key, value);
  list.SetInteger("Count", 7);
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  std::string error;
  ASSERT_TRUE(list.Save(path, PlistFormat::kBinary, &error)) << error;
}

// Pairs the captured log with a fresh temporary folder and a FileUtils instance; FileSearch is
// called through the instance, while the other helpers are called as statics.
class Bundles : public QvTest::CapturedLog {
 protected:
  // Drains the captured lines and keeps only their texts, dropping each line's level, so expected
  // messages can be compared as one vector.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& line : TakeLines()) texts.push_back(line.text);
    return texts;
  }

  QvTest::TempDir dir_;
  FileUtils files_;  // FileSearch is virtual
};

// Case by case: XML and binary lists are both read, and the uppercase .APP extension is accepted.
// A string-typed key is required, so a missing key or a real number logs the same line. Broken and
// deeply nested lists fail without a line. An absent path is logged, and a .bundle is rejected by
// FileSearch alone.
TEST_F(Bundles, FileSearchReadsTheVersionOfApplicationBundlesOnly) {
  QvTest::WriteFile(dir_.Join("Xml.app/Contents/Info.plist"),
                    QvTest::XmlPlist("<key>CFBundleShortVersionString</key><string>2.5.1</string>"));
  WriteBinaryPlist(dir_.Join("Binary.APP/Contents/Info.plist"),
                   {{"CFBundleShortVersionString", "10.0"}});
  QvTest::WriteFile(dir_.Join("Plugin.bundle/Contents/Info.plist"),
                    QvTest::XmlPlist("<key>CFBundleShortVersionString</key><string>1.0</string>"));
  QvTest::WriteFile(dir_.Join("NoKey.app/Contents/Info.plist"),
                    QvTest::XmlPlist("<key>CFBundleVersion</key><string>1</string>"));
  QvTest::WriteFile(dir_.Join("Number.app/Contents/Info.plist"),
                    QvTest::XmlPlist("<key>CFBundleShortVersionString</key><real>1.5</real>"));
  QvTest::WriteFile(dir_.Join("Broken.app/Contents/Info.plist"), "<plist><dict>");
  // Nested 200,000 levels deep: refused before the parser, which crashed on it.
  const QvTest::PlistStrings version = {{"CFBundleShortVersionString", "3.0"}};
  QvTest::WriteFile(dir_.Join("DeepXml.app/Contents/Info.plist"),
                    QvTest::NestedXmlPlist(version, 200000));
  QvTest::WriteFile(dir_.Join("DeepBinary.app/Contents/Info.plist"),
                    QvTest::NestedBinaryPlist(version, 200000));
  // Empty.app has no Contents folder, so neither call finds a list, and no line is expected.
  boost::filesystem::create_directories(dir_.Join("Empty.app"));

  // Builds the exact text FileSearch logs for both the missing-key and the wrong-type cases; the
  // trailing space is part of the logged text.
  const auto noKeyLine = [this](const std::string& app) {
    return "[ GetAppFileVersion ]  T Unable to read the key - CFBundleShortVersionString from App( " +
           dir_.Join(app) + " ) info.plist ";
  };
  struct Case {
    std::string path;
    bool found;
    ZRTStatus status;  // of GetAppFileVersion
    std::string version;
    std::vector<std::string> lines;  // of FileSearch
  } cases[] = {
      {"Xml.app", true, ZRT_STATUS_SUCCESS, "2.5.1", {}},
      {"Binary.APP", true, ZRT_STATUS_SUCCESS, "10.0", {}},
      {"NoKey.app", false, ZRT_STATUS_FAILED, "", {noKeyLine("NoKey.app")}},
      {"Number.app", false, ZRT_STATUS_FAILED, "", {noKeyLine("Number.app")}},
      {"Broken.app", false, ZRT_STATUS_FAILED, "", {}},
      {"DeepXml.app", false, ZRT_STATUS_FAILED, "", {}},
      {"DeepBinary.app", false, ZRT_STATUS_FAILED, "", {}},
      {"Empty.app", false, ZRT_STATUS_FAILED, "", {}},
      {"Plugin.bundle", false, ZRT_STATUS_SUCCESS, "1.0",
       {"[ FileSearch ]  T File extension: .bundle is not of type APP(.app) "}},
      {"Absent.app", false, ZRT_STATUS_FAILED, "",
       {"[ FileSearch ]  T File path: " + dir_.Join("Absent.app") + " doesn't exist "}},
  };
  // Each path goes through FileSearch first, then GetAppFileVersion. For example, Plugin.bundle
  // gives found false with the extension line, yet GetAppFileVersion returns success with "1.0".
  // So only FileSearch checks for the .app extension.
  for (const auto& c : cases) {
    std::string version = "untouched";
    EXPECT_EQ(files_.FileSearch(dir_.Join(c.path), version, "T"), c.found) << "path=" << c.path;
    EXPECT_EQ(version, c.found ? c.version : "untouched") << "path=" << c.path;
    EXPECT_EQ(Texts(), c.lines) << "path=" << c.path;

    version = "untouched";
    EXPECT_EQ(FileUtils::GetAppFileVersion(dir_.Join(c.path), version, "T"), c.status)
        << "path=" << c.path;
    EXPECT_EQ(version, c.status == ZRT_STATUS_SUCCESS ? c.version : "untouched")
        << "path=" << c.path;
    // Throws away what GetAppFileVersion logged, so the next case's FileSearch comparison starts
    // from an empty capture; these lines are not checked.
    TakeLines();
  }
}

// Only string values count. The boolean Flag and the integer Count report not found, while the
// empty string is found with the value "". A file that is not a list and an absent file both fail.
TEST_F(Bundles, PlistFileDataReadsStringsOfBothForms) {
  QvTest::WriteFile(dir_.Join("a.plist"), QvTest::XmlPlist("<key>Version</key><string>1.2</string>"
                                                   "<key>Empty</key><string></string>"
                                                   "<key>Flag</key><true/>"));
  WriteBinaryPlist(dir_.Join("b.plist"), {{"Version", "3.4"}});
  QvTest::WriteFile(dir_.Join("c.plist"), "Version = 1.2");
  struct Case {
    std::string file, key;
    bool found;
    std::string value;
  } cases[] = {
      {"a.plist", "Version", true, "1.2"}, {"a.plist", "Empty", true, ""},
      {"a.plist", "Flag", false, ""},      {"a.plist", "Missing", false, ""},
      {"b.plist", "Version", true, "3.4"}, {"b.plist", "Count", false, ""},
      {"c.plist", "Version", false, ""},   {"absent.plist", "Version", false, ""},
  };
  for (const auto& c : cases) {
    std::string value = "untouched";
    EXPECT_EQ(FileUtils::GetPlistFileData(dir_.Join(c.file), c.key, value, ""), c.found)
        << "file=" << c.file << " key=" << c.key;
    // On a miss the value must still be "untouched", so GetPlistFileData writes its output only
    // when it finds a string.
    EXPECT_EQ(value, c.found ? c.value : "untouched") << "file=" << c.file << " key=" << c.key;
  }
}

// Covers these cases in turn: creating a list under missing folders; replacing one key while
// keeping the others and the file mode; refusing a non-list file and a folder; taking the place of
// a link instead of writing through it; failing when a parent component is a file.
TEST_F(Bundles, UpdatePlistByKeyKeepsTheOtherKeysAndReplacesAtomically) {
  // A missing folder is created and a list with the one key written.
  const std::string fresh = dir_.Join("new/folders/x.plist");
  ASSERT_TRUE(FileUtils::UpdatePlistByKey(fresh, "Version", "1.0", ""));
  std::string value;
  EXPECT_TRUE(FileUtils::GetPlistFileData(fresh, "Version", value, ""));
  EXPECT_EQ(value, "1.0");

  // An existing list, binary and holding a number, keeps every other key.
  const std::string existing = dir_.Join("keep/y.plist");
  WriteBinaryPlist(existing, {{"Version", "1.0"}, {"Location", "/opt/x"}});
  // Gives the list a mode that differs from a default, so the stat below shows the replacement
  // kept 0640.
  chmod(existing.c_str(), 0640);
  ASSERT_TRUE(FileUtils::UpdatePlistByKey(existing, "Version", "2.0", ""));
  PlistDictionary list;
  ASSERT_EQ(PlistDictionary::Load(existing, list), Quoventa::Platform::PlistStatus::kOk);
  EXPECT_EQ(list.GetString("Version", value), Quoventa::Platform::PlistStatus::kOk);
  EXPECT_EQ(value, "2.0");
  EXPECT_EQ(list.GetString("Location", value), Quoventa::Platform::PlistStatus::kOk);
  EXPECT_EQ(value, "/opt/x");
  // Count is the integer added by WriteBinaryPlist; its presence shows the update carries over
  // keys that are not strings.
  EXPECT_TRUE(list.Contains("Count"));
  struct stat st {};
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  // Only the permission bits are compared; the replaced file must end with the 0640 set before the
  // update.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing is left beside the list.
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir_.Join("keep")), {}), 1);

  // A file that is not a property list is never replaced.
  const std::string notPlist = dir_.Join("notes.plist");
  QvTest::WriteFile(notPlist, "precious notes");
  EXPECT_FALSE(FileUtils::UpdatePlistByKey(notPlist, "Version", "2.0", ""));
  // The unchanged text shows that the refused update wrote nothing into the file.
  EXPECT_EQ(QvTest::ReadFile(notPlist), "precious notes");
  // Nor is a folder.
  boost::filesystem::create_directories(dir_.Join("folder.plist"));
  EXPECT_FALSE(FileUtils::UpdatePlistByKey(dir_.Join("folder.plist"), "Version", "2.0", ""));

  // A link at the path is replaced by the new list; its target stays as it was.
  const std::string target = dir_.Join("target.plist");
  QvTest::WriteFile(target, QvTest::XmlPlist("<key>Version</key><string>0.1</string>"));
  boost::filesystem::create_symlink(target, dir_.Join("link.plist"));
  ASSERT_TRUE(FileUtils::UpdatePlistByKey(dir_.Join("link.plist"), "Version", "9.9", ""));
  // After the update, link.plist is a regular file reading 9.9, while target.plist still reads
  // 0.1. So the new list took the link's place rather than passing through it.
  EXPECT_FALSE(boost::filesystem::is_symlink(dir_.Join("link.plist")));
  EXPECT_TRUE(FileUtils::GetPlistFileData(target, "Version", value, ""));
  EXPECT_EQ(value, "0.1");
  EXPECT_TRUE(FileUtils::GetPlistFileData(dir_.Join("link.plist"), "Version", value, ""));
  EXPECT_EQ(value, "9.9");

  // The parent is a file: the folder cannot be made.
  EXPECT_FALSE(FileUtils::UpdatePlistByKey(notPlist + "/x.plist", "Version", "1", ""));
}

// An absent path, even one under a missing folder, counts as removed. A folder named .plist is
// refused and its contents are kept. Links, dangling ones included, are removed themselves, while
// their targets stay.
TEST_F(Bundles, RemovePlistFileRemovesOneFileAndNeverAFolderTree) {
  QvTest::WriteFile(dir_.Join("a.plist"), QvTest::XmlPlist(""));
  QvTest::WriteFile(dir_.Join("tree.plist/inside/keep.txt"), "keep");
  QvTest::WriteFile(dir_.Join("target.plist"), QvTest::XmlPlist(""));
  boost::filesystem::create_symlink(dir_.Join("target.plist"), dir_.Join("link.plist"));
  boost::filesystem::create_symlink(dir_.Join("nothing"), dir_.Join("dangling.plist"));
  struct Case {
    std::string path;
    bool removed;
    bool goneAfter;
  } cases[] = {
      {"a.plist", true, true},
      {"absent.plist", true, true},
      {"absent-folder/x.plist", true, true},
      {"tree.plist", false, false},
      {"link.plist", true, true},
      {"dangling.plist", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileUtils::RemovePlistFile(dir_.Join(c.path)), c.removed) << "path=" << c.path;
    // symlink_status does not follow links, so a dangling link still counts as present until it is
    // removed.
    EXPECT_EQ(!boost::filesystem::exists(boost::filesystem::symlink_status(dir_.Join(c.path))),
              c.goneAfter)
        << "path=" << c.path;
  }
  EXPECT_EQ(QvTest::ReadFile(dir_.Join("tree.plist/inside/keep.txt")), "keep");
  EXPECT_TRUE(boost::filesystem::exists(dir_.Join("target.plist")));
}

// For Tool.app, the result is Contents/MacOS joined with CFBundleExecutable. Escape.app's name
// leads to dir_/x, which exists because it is written just above, yet the result is "". A name
// that leaves the bundle is refused, not merely one that misses. An absent bundle also gives "".
TEST_F(Bundles, ExecutablePathOfABundle) {
  QvTest::WriteFile(dir_.Join("Tool.app/Contents/Info.plist"),
                    QvTest::XmlPlist("<key>CFBundleExecutable</key><string>Tool</string>"));
  QvTest::WriteFile(dir_.Join("Tool.app/Contents/MacOS/Tool"), "");
  QvTest::WriteFile(dir_.Join("Escape.app/Contents/Info.plist"),
                    QvTest::XmlPlist("<key>CFBundleExecutable</key><string>../../../x</string>"));
  QvTest::WriteFile(dir_.Join("x"), "");
  EXPECT_EQ(FileUtils::GetAppPackageExecutablePath(dir_.Join("Tool.app"), ""),
            dir_.Join("Tool.app/Contents/MacOS/Tool"));
  EXPECT_EQ(FileUtils::GetAppPackageExecutablePath(dir_.Join("Escape.app"), ""), "");
  EXPECT_EQ(FileUtils::GetAppPackageExecutablePath(dir_.Join("Absent.app"), ""), "");
}

// Starts sleepers from executables inside three bundles and one outside any bundle. Runner's
// identifier appears once. Evil's deeply nested list is not parsed, so its identifier never
// appears. Once Runner is killed but not reaped, its identifier is gone, so a zombie does not
// count as running.
TEST_F(Bundles, RunningApplicationsAreListedByBundleIdentifier) {
  QvTest::WriteFile(dir_.Join("Runner.app/Contents/Info.plist"),
                    QvTest::XmlPlist("<key>CFBundleIdentifier</key><string>com.example.qvtest.runner"
                             "</string>"));
  QvTest::WriteFile(dir_.Join("Plain.app/Contents/Info.plist"), QvTest::XmlPlist(""));
  // Anyone can run a program from a bundle whose list would crash the parser.
  QvTest::WriteFile(dir_.Join("Evil.app/Contents/Info.plist"),
                    QvTest::NestedXmlPlist({{"CFBundleIdentifier", "com.example.qvtest.evil"}},
                                           200000));
  const auto runner = QvTest::StartSleeperAt(dir_.Join("Runner.app/Contents/MacOS/Runner"));
  const auto plain = QvTest::StartSleeperAt(dir_.Join("Plain.app/Contents/MacOS/Plain"));
  const auto evil = QvTest::StartSleeperAt(dir_.Join("Evil.app/Contents/MacOS/Evil"));
  // A process that lives outside any .app folder, so the listing meets at least one executable
  // with no bundle to read.
  const auto outside = QvTest::StartSleeperAt(dir_.Join("bin/sleeper"));
  const auto list = FileUtils::GetRunningAppBundleIdentifiersList("");
  EXPECT_EQ(std::count(list.begin(), list.end(), "com.example.qvtest.runner"), 1);
  EXPECT_EQ(std::count(list.begin(), list.end(), "com.example.qvtest.evil"), 0);
  runner->KillLeavingZombie();
  const auto after = FileUtils::GetRunningAppBundleIdentifiersList("");
  EXPECT_EQ(std::count(after.begin(), after.end(), "com.example.qvtest.runner"), 0);
}

// Paths are built under the platform root. Without root, the real user's home Library/Logs path is
// expected. As root, QV_CONSOLE_USER picks the user: an empty or root console user gives the
// system Library/Logs path, and any other user gives that user's home.
TEST(GetLogLocation, ConsoleUserElseRealUser) {
  QvTest::ScopedPlatformRoot root;
  if (geteuid() != 0) {
    // Without root, only the real user's home is checked, with the console user cleared.
    QvTest::ScopedEnv console("QV_CONSOLE_USER", "");
    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(FileUtils::GetLogLocation(""),
              root.path() + me->pw_dir + "/Library/Logs/Quoventa/JORV");
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    std::string consoleUser;
    std::string location;
  } cases[] = {
      {"", root.Host("/Library/Logs/Quoventa/JORV")},
      {"root", root.Host("/Library/Logs/Quoventa/JORV")},
      {"nobody", root.path() + nobody->pw_dir + "/Library/Logs/Quoventa/JORV"},
  };
  for (const auto& c : cases) {
    QvTest::ScopedEnv console("QV_CONSOLE_USER", c.consoleUser);
    EXPECT_EQ(FileUtils::GetLogLocation(""), c.location) << "console=" << c.consoleUser;
    // Each case also checks that the effective id is still 0, so GetLogLocation must leave no
    // privileges changed.
    EXPECT_EQ(geteuid(), 0u) << "console=" << c.consoleUser;
  }
}

}  // namespace
