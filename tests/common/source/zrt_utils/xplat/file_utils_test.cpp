/*
 * Tests that FileUtils builds every well-known folder under the platform root the test sets. They
 * also check that it reads package properties from the installed service's property lists, that
 * the cache location falls back in a fixed order and is always absolute, and that path containment
 * is judged lexically and through symbolic links. Most tests skip unless test hooks are on. Each
 * builds its fake install with BuildInstalledService inside a ScopedPlatformRoot, so the root must
 * exist before any FileUtils call that should see it. Log tests call TakeLines once to drop setup
 * lines, so only lines from the call under test are checked.
 */
#include "common/source/zrt_utils/xplat/file_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "platform/build_settings.h"
#include "platform/property_list.h"
#include "support/installed_service.h"
#include "support/log_capture.h"

namespace {

namespace fs = boost::filesystem;
using Quoventa::ZRTUtils::FileUtils;
using QvTest::BuildInstalledService;
using QvTest::InstalledServiceOptions;
using QvTest::PlistForm;
using QvTest::ScopedPlatformRoot;

// The macro expands to a bare if statement, so it must stand as a full statement at the top of a
// test body; every test that redirects the platform root uses it.
#define REQUIRE_TEST_HOOKS() \
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build"

// Each folder function is compared with a string built from the root's Host mapping of Application
// Support, so a wrong path segment is reported under its case name; for example "install" must
// equal as + "/Quoventa/QvJORV/V1".
TEST(FileUtilsLocations, ComposedUnderTheApplicationSupportFolder) {
  REQUIRE_TEST_HOOKS();
  ScopedPlatformRoot root;
  const std::string as = root.Host("/Library/Application Support");
  // The FileUtils calls in this initializer run here, after root is in place, not later inside the
  // loop.
  struct Case {
    const char* name;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"AS", FileUtils::GetLibraryApplicationSupportDirectory(), as},
      {"install", FileUtils::GetJORVInstallerLocation(), as + "/Quoventa/QvJORV/V1"},
      {"setup", FileUtils::GetJORVSetupDirPath(), as + "/Quoventa/QvJORV/V1/Setup"},
      {"metadata", FileUtils::GetJORVMetaDataLocation(), as + "/Quoventa/JORV"},
      {"jorv.plist", FileUtils::GetJORVPackagePlistPath(), as + "/Quoventa/JORV/jorv.plist"},
      {"vendra.plist", FileUtils::GetVendraPackagePlistPath(), as + "/Quoventa/JORV/vendra.plist"},
      {"backups", FileUtils::GetJORVBackupsLocation(), as + "/Quoventa/JORV/metadata/BackUps"},
      {"QvIX", FileUtils::GetQvIXMetaDataLocation(), as + "/Quoventa/JORV/metadata/QvIX"},
      {"shared", FileUtils::GetUsersSharedDirectory(), root.Host("/Users/Shared")},
      {"JORV shared", FileUtils::GetJORVUsersSharedDirectory(), root.Host("/Users/Shared/Quoventa/JORV")},
      {"lmdb", FileUtils::GetJORVLmdbLocation(), root.Host("/Users/Shared/Quoventa/JORV")},
      {"lock folder", FileUtils::GetJORVInstallerLockFileDirectory(), root.Host("/tmp")},
      {"lock file", FileUtils::GetJORVInstallerLockFilePath(), root.Host("/tmp/QvJORVInstaller.run.lock")},
  };
  // EXPECT rather than ASSERT, so every wrong path is reported in one run.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Without REQUIRE_TEST_HOOKS this runs in every build; clearing QV_PLATFORM_ROOT for the test's
// scope makes the functions return the real absolute paths.
TEST(FileUtilsLocations, ReleaseLayout) {
  QvTest::ScopedEnv noRoot("QV_PLATFORM_ROOT", std::nullopt);
  EXPECT_EQ(FileUtils::GetJORVInstallerLocation(), "/Library/Application Support/Quoventa/QvJORV/V1");
  EXPECT_EQ(FileUtils::GetUsersSharedDirectory(), "/Users/Shared");
  EXPECT_EQ(FileUtils::GetJORVInstallerLockFilePath(), "/tmp/QvJORVInstaller.run.lock");
}

// GetPackageBackupLocation asks the same object for its folder, so a derived
// class that moves the folder moves both.
class MovedBackups : public FileUtils {
 public:
  // Both arguments are ignored and a fixed folder is returned, so the test can tell whether
  // GetPackageBackupLocation goes through this override.
  std::string GetPackageBackupLocationDir(const std::string&, const std::string&) override { return "/moved"; }
};

TEST(FileUtilsLocations, PackageBackupsFollowTheObjectsFolder) {
  REQUIRE_TEST_HOOKS();
  ScopedPlatformRoot root;
  FileUtils plain;
  // With an empty first argument the plain object puts backups under JORV/IM/BackUps; the package
  // name is then appended as one more segment.
  EXPECT_EQ(plain.GetPackageBackupLocationDir("", ""),
            root.Host("/Library/Application Support/Quoventa/JORV/IM/BackUps"));
  EXPECT_EQ(plain.GetPackageBackupLocation("", "pkg-1"),
            root.Host("/Library/Application Support/Quoventa/JORV/IM/BackUps/pkg-1"));
  MovedBackups moved;
  // Calling through a base reference shows the folder comes from virtual dispatch: "ignored" never
  // reaches the result, which is "/moved" + "/pkg-1".
  FileUtils& asBase = moved;
  EXPECT_EQ(asBase.GetPackageBackupLocation("ignored", "pkg-1"), "/moved/pkg-1");
}

// The JORV list is binary with Location "/opt/svc", and a separate XML vendra list holds an empty
// Version and an integer Location. A key is found only when it holds a string, an empty one
// included. A missing or non-string key leaves the output alone, and UIFRAMEWORK and MONOLITHIC
// find nothing here.
TEST(GetPropertyOfAnJORVPackage, OneStringOfEachList) {
  REQUIRE_TEST_HOOKS();
  ScopedPlatformRoot root;
  InstalledServiceOptions options;
  options.plist = PlistForm::kBinary;
  options.location = "/opt/svc";
  BuildInstalledService(root, options);
  Quoventa::Platform::PlistDictionary vendra;
  vendra.SetString("Version", "");
  vendra.SetInteger("Location", 3);
  // Saved at the path FileUtils itself reports, so the reader looks under the same root.
  ASSERT_TRUE(vendra.Save(FileUtils::GetVendraPackagePlistPath(), Quoventa::Platform::PlistFormat::kXml));
  struct Case {
    QvConst::JORVPackageType type;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {QvConst::JORV, "Version", true, "2.5.1"},
      {QvConst::JORV, "Location", true, "/opt/svc"},
      {QvConst::JORV, "JORVCacheLocation", false, "unchanged"},
      {QvConst::VENDRA, "Version", true, ""},
      {QvConst::VENDRA, "Location", false, "unchanged"},  // not a string
      {QvConst::UIFRAMEWORK, "Version", false, "unchanged"},
      {QvConst::MONOLITHIC, "Version", false, "unchanged"},
  };
  for (const Case& c : cases) {
    // Reset before every call, so a case that must leave the value alone is told apart from one
    // that writes an empty string.
    std::string value = "unchanged";
    EXPECT_EQ(FileUtils::GetPropertyOfAnJORVPackage(c.type, c.key, value), c.found)
        << "type=" << c.type << " key=" << c.key;
    EXPECT_EQ(value, c.value) << "type=" << c.type << " key=" << c.key;
  }
  // The vendra list exists, so the package counts as installed, but its Location is an integer, so
  // asking for its location returns false.
  EXPECT_TRUE(FileUtils::IsVendraPackageInstalledOnMachine());
  std::string location;
  EXPECT_TRUE(FileUtils::GetJORVPackageInstalledLocation(location));
  EXPECT_EQ(location, "/opt/svc");
  EXPECT_FALSE(FileUtils::GetVendraPackageInstalledLocation(location));
}

using CacheLocation = QvTest::CapturedLog;

// A JORVCacheLocation that is an absolute path is used as is. Otherwise one debug line is logged
// and the cache goes beside the parent of Location, when Location is absolute and not "/", or else
// beside the QvJORV folder. For example, Location "/opt/svc/V1" gives "/opt/svc/jorv-cache".
TEST_F(CacheLocation, AbsoluteAndNeverFromTheWorkingDirectory) {
  REQUIRE_TEST_HOOKS();
  const std::string defaultLine =
      "[ GetJORVCacheLocation ]   Unable to read JORVCacheLocation returning the default value ";
  struct Case {
    const char* name;
    std::optional<std::string> cacheLocation;
    std::optional<std::string> location;
    bool plist;
    std::string expected;  // "$AS" stands for the Application Support folder
    bool defaultLine;
  } cases[] = {
      {"from the list", "/var/cache/jorv", "/opt/svc/V1", true, "/var/cache/jorv", false},
      {"beside Location", std::nullopt, "/opt/svc/V1", true, "/opt/svc/jorv-cache", true},
      {"beside the install location", std::nullopt, std::nullopt, true, "$AS/Quoventa/QvJORV/jorv-cache", true},
      {"no list", std::nullopt, std::nullopt, false, "$AS/Quoventa/QvJORV/jorv-cache", true},
      {"relative cache", "cache", "/opt/svc/V1", true, "/opt/svc/jorv-cache", true},
      {"empty cache", "", std::nullopt, true, "$AS/Quoventa/QvJORV/jorv-cache", true},
      {"relative Location", std::nullopt, "svc/V1", true, "$AS/Quoventa/QvJORV/jorv-cache", true},
      {"root Location", std::nullopt, "/", true, "$AS/Quoventa/QvJORV/jorv-cache", true},
  };
  // Moving into an empty temp folder means a relative value resolved against the working directory
  // would land inside it and fail the comparison.
  QvTest::TempDir workingDirectory;
  const fs::path previous = fs::current_path();
  fs::current_path(workingDirectory.path());
  for (const Case& c : cases) {
    // A fresh root for each case, so one case's lists never reach the next.
    ScopedPlatformRoot root;
    InstalledServiceOptions options;
    options.plist = c.plist ? PlistForm::kXml : PlistForm::kNone;
    options.cacheLocation = c.cacheLocation;
    options.location = c.location;
    BuildInstalledService(root, options);
    TakeLines();
    std::string expected = c.expected;
    if (expected.rfind("$AS", 0) == 0) expected.replace(0, 3, root.Host("/Library/Application Support"));
    EXPECT_EQ(FileUtils::GetJORVCacheLocation(), expected) << c.name;
    const auto lines = TakeLines();
    // ASSERT, so lines[0] is never read when nothing was logged.
    ASSERT_EQ(lines.size(), c.defaultLine ? 1u : 0u) << c.name;
    if (c.defaultLine) {
      EXPECT_EQ(lines[0].level, LOGLEVEL_DEBUG) << c.name;
      EXPECT_EQ(lines[0].text, defaultLine) << c.name;
    }
  }
  fs::current_path(previous);
}

// The cache location from the list comes first, then Application Support.
TEST(GetJORVKnownFolders, CacheThenApplicationSupport) {
  REQUIRE_TEST_HOOKS();
  ScopedPlatformRoot root;
  InstalledServiceOptions options;
  options.cacheLocation = "/var/cache/jorv";
  BuildInstalledService(root, options);
  const std::vector<fs::path> expected = {"/var/cache/jorv", root.Host("/Library/Application Support")};
  EXPECT_EQ(FileUtils::GetJORVKnownFolders(), expected);
}

// A base contains itself and anything below it, and a trailing slash on the base is ignored. A
// sibling sharing a prefix ("/a/bc") and any relative path are outside. ".." is applied before
// comparing, so "/a/b/c/../d" is inside and "/a/b/../c" is not, and a name like "x..y" also gives
// false.
TEST(IsFilePathRelativeToBasePath, LexicalRules) {
  struct Case {
    const char* base;
    const char* file;
    bool inside;
  } cases[] = {
      {"/a/b", "/a/b/c/x", true},   {"/a/b", "/a/b", true},       {"/a/b/", "/a/b/c", true},
      {"/a/b", "/a/bc/x", false},   {"/a/b", "/a/b/x..y", false}, {"/a/b", "c/x", false},
      {"a/b", "a/b/c", false},      {"/a/b", "/a", false},        {"/a/b", "/a/b/../c", false},
      {"/a/b", "/a/b/c/../d", true}, {"/a/b", "/x/y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::IsFilePathRelativeToBasePath(c.base, c.file), c.inside)
        << "base=" << c.base << " file=" << c.file;
  }
}

// known/escape links to a sibling folder and alias links to known. Paths are judged after links
// are followed: anything reached through escape is outside, and a link to the base counts as the
// base.
TEST(IsFilePathRelativeToBasePath, JudgesLinksByWhereTheyPoint) {
  QvTest::TempDir dir;
  QvTest::WriteFile(dir.Join("known/tool"), "x");
  QvTest::WriteFile(dir.Join("outside/evil"), "x");
  ASSERT_EQ(symlink(dir.Join("outside").c_str(), dir.Join("known/escape").c_str()), 0);
  ASSERT_EQ(symlink(dir.Join("outside/evil").c_str(), dir.Join("known/evil").c_str()), 0);
  ASSERT_EQ(symlink(dir.Join("known").c_str(), dir.Join("alias").c_str()), 0);
  struct Case {
    const char* base;
    const char* file;
    bool inside;
  } cases[] = {
      {"known", "known/tool", true},
      {"known", "known/escape/evil", false},
      {"known", "known/evil", false},
      {"known", "alias/tool", true},   // a link to the base is the base
      {"alias", "known/tool", true},
      {"known", "known/escape/../tool", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::IsFilePathRelativeToBasePath(dir.Join(c.base), dir.Join(c.file)), c.inside)
        << "base=" << c.base << " file=" << c.file;
  }
}

using KnownFolders = QvTest::CapturedLog;

// The known folders are the cache (set under the root) and Application Support, which holds the
// service's installer. The last logged line must name the matching folder, say none matched, or
// say the path does not exist. A link inside the cache that leads elsewhere does not make its
// target known.
TEST_F(KnownFolders, ExecutableInsideAKnownFolder) {
  REQUIRE_TEST_HOOKS();
  ScopedPlatformRoot root;
  InstalledServiceOptions options;
  options.cacheLocation = root.Host("/cache");
  const auto service = BuildInstalledService(root, options);
  QvTest::WriteFile(root.Host("/cache/bin/tool"), "x");
  QvTest::WriteFile(root.Host("/elsewhere/tool"), "x");
  ASSERT_EQ(symlink(root.Host("/elsewhere").c_str(), root.Host("/cache/link").c_str()), 0);
  // Drops the lines logged while building the service and files.
  TakeLines();
  struct Case {
    std::string executable;
    bool known;
    std::string line;
  } cases[] = {
      {root.Host("/cache/bin/tool"), true,
       "Executable is running from a known folder or its subdirectory: " + root.Host("/cache")},
      {service.installer, true,
       "Executable is running from a known folder or its subdirectory: " + service.applicationSupport},
      {root.Host("/elsewhere/tool"), false, "Executable is not running from any known folder."},
      {root.Host("/cache/link/tool"), false, "Executable is not running from any known folder."},
      {root.Host("/cache/missing"), false, "Executable path: " + root.Host("/cache/missing") + " does not exist."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::IsExecutableRunningFromKnownFolders(c.executable, "T"), c.known) << c.executable;
    const auto lines = TakeLines();
    // ASSERT, so lines.back() is never taken from an empty list.
    ASSERT_FALSE(lines.empty()) << c.executable;
    EXPECT_EQ(lines.back().text, "[ IsExecutableRunningFromKnownFolders ]  T " + c.line + " ") << c.executable;
  }
}

// Setup under Location is used only when Location is set and that folder exists on disk; otherwise
// the Setup folder under the V1 install folder is used.
TEST(GetJORVPackageSetupDirPath, LocationFolderElseStandard) {
  REQUIRE_TEST_HOOKS();
  struct Case {
    std::optional<std::string> location;  // "$ROOT" stands for the platform root
    bool makeFolder;
    std::string expected;
  } cases[] = {
      {"$ROOT/opt/svc", true, "$ROOT/opt/svc/Setup"},
      {"$ROOT/opt/svc", false, "$ROOT/Library/Application Support/Quoventa/QvJORV/V1/Setup"},
      {std::nullopt, false, "$ROOT/Library/Application Support/Quoventa/QvJORV/V1/Setup"},
  };
  for (const Case& c : cases) {
    ScopedPlatformRoot root;
    // Replaces the first five characters, the length of "$ROOT", which every string in the cases
    // starts with.
    const auto expand = [&](std::string text) { return text.replace(0, 5, root.path()); };
    InstalledServiceOptions options;
    if (c.location) options.location = expand(*c.location);
    BuildInstalledService(root, options);
    // Created after the service is built, so only the first case has a real Setup parent folder on
    // disk.
    if (c.makeFolder) fs::create_directories(expand(*c.location));
    EXPECT_EQ(FileUtils::GetJORVPackageSetupDirPath(), expand(c.expected)) << c.location.value_or("(none)");
  }
}

}  // namespace
