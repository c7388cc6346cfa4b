/*
 * Checks that removing the service's cache clears only the configured cache folder, or one package
 * inside it, and ends the programs running from there. It must refuse a sub-folder that climbs
 * out, an absolute sub-folder, a link that leads outward, and a cache set to Application Support
 * itself. Each case builds a fresh platform root with an installed service and starts sleeper
 * programs inside and beside the cache. It then compares the log lines, which sleepers died by
 * SIGKILL and which folders remain.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/filesystem.hpp>

#include "common/source/zrt_utils/xplat/file_utils.h"
#include "support/child_process.h"
#include "support/installed_service.h"
#include "support/log_capture.h"

namespace {

namespace fs = boost::filesystem;
using Quoventa::ZRTUtils::FileUtils;
using QvTest::StartSleeperAt;

using CacheLog = QvTest::CapturedLog;

// Matches on a substring of the text, so the function prefix and tag the logger adds do not have
// to be spelled out; the level must be equal.
bool HasLine(const std::vector<QvTest::LogLine>& lines, int level, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const QvTest::LogLine& line) {
    return line.level == level && line.text.find(text) != std::string::npos;
  });
}

// Whether `child` ended by SIGKILL, waiting long only when that is expected.
bool Killed(QvTest::ChildProcess& child, bool expected) {
  // When the kill is expected, it allows five seconds; otherwise it waits 50 ms. A nullopt status,
  // meaning the child is still running, counts as not killed.
  const std::optional<int> status = child.WaitFor(expected ? 5000 : 50);
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

TEST_F(CacheLog, RemoveJORVCacheLocationClearsOnlyTheServicesOwnFolders) {
  struct Case {
    const char* name;
    const char* cache;  // under Application Support, or "AS" for that folder itself
    std::string subFolder;
    bool removed;  // the target (cache or cache/pkg1) and its program are gone
  } cases[] = {
      {"whole cache", "Quoventa/QvJORV/jorv-cache", "", true},
      {"one package", "Quoventa/QvJORV/jorv-cache", "pkg1", true},
      {"up and out", "Quoventa/QvJORV/jorv-cache", "../jorv-cache-sibling", false},
      {"absolute sub-folder", "Quoventa/QvJORV/jorv-cache", "/pkg1", false},
      {"link that leads out", "Quoventa/QvJORV/jorv-cache", "outward", false},
      {"Application Support itself", "AS", "", false},
  };
  for (const Case& c : cases) {
    QvTest::ScopedPlatformRoot root;
    const std::string support = root.Host("/Library/Application Support");
    // The "AS" case puts the cache at the Application Support folder itself, so a whole-cache
    // removal would also reach the plist and the sibling folder kept under it.
    const std::string cache = std::string(c.cache) == "AS" ? support : support + "/" + c.cache;
    QvTest::InstalledServiceOptions options;
    options.cacheLocation = cache;
    QvTest::BuildInstalledService(root, options);

    const std::string sibling = support + "/Quoventa/QvJORV/jorv-cache-sibling";
    auto in_package = StartSleeperAt(cache + "/pkg1/bin/tool");
    auto in_other_package = StartSleeperAt(cache + "/pkg2/tool");
    auto in_sibling = StartSleeperAt(sibling + "/tool");
    // The link sits inside the cache but points at the sibling. The "outward" case passes only if
    // the removal does not follow the link out of the cache.
    fs::create_directory_symlink(sibling, cache + "/outward");
    // Drops the lines logged while building the fixture, so only the removal's own lines are
    // compared.
    TakeLines();

    // The cache location comes from the service built above; the call gets only the sub-folder and
    // a log tag.
    FileUtils::RemoveJORVCacheLocation(c.subFolder, "tag");

    const std::vector<QvTest::LogLine> lines = TakeLines();
    EXPECT_TRUE(HasLine(lines, LOGLEVEL_DEBUG, "Removing cache folder path:")) << c.name;
    EXPECT_EQ(HasLine(lines, LOGLEVEL_WARN, "Refusing to remove"), !c.removed) << c.name;
    EXPECT_EQ(Killed(*in_package, c.removed), c.removed) << c.name;
    EXPECT_EQ(fs::exists(cache + "/pkg1"), !c.removed) << c.name;
    // What lies outside the target is never touched.
    EXPECT_FALSE(in_sibling->WaitFor(50).has_value()) << c.name;
    EXPECT_TRUE(fs::exists(sibling + "/tool")) << c.name;
    EXPECT_TRUE(fs::exists(support + "/Quoventa/JORV/jorv.plist")) << c.name;
    // pkg2 dies, and the cache folder itself disappears, only when the whole cache is removed
    // rather than just pkg1.
    const bool whole_cache = c.removed && c.subFolder.empty();
    EXPECT_EQ(Killed(*in_other_package, whole_cache), whole_cache) << c.name;
    EXPECT_EQ(fs::exists(cache), !whole_cache) << c.name;
  }
}

}  // namespace
