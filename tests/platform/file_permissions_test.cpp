/*
 * Tests that AddPermissionBitsNoFollow ORs bits into an entry's mode while
 * SetPermissionBitsNoFollow replaces them, acting on the entry itself and never through a symlink.
 * Each table case sets the mode beforehand with chmod, calls one function, then checks the
 * returned error value and the resulting mode.
 */
#include "platform/file_permissions.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace {

using Quoventa::Platform::AddPermissionBitsNoFollow;
using Quoventa::Platform::SetPermissionBitsNoFollow;
using QvTest::TempDir;

// stat follows links, so for "link" this reads the target's mode; the 07777 mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PermissionBitsNoFollow, ChangeTheEntryAndNeverALinkTarget) {
  TempDir dir;
  QvTest::WriteFile(dir.Join("target"), "x");
  ASSERT_EQ(mkdir(dir.Join("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.Join("target").c_str(), dir.Join("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.Join("nowhere").c_str(), dir.Join("dangling").c_str()), 0);
  // A second name may lie anywhere, made by anyone where users may link files
  // they do not own: the file it names keeps its mode.
  QvTest::WriteFile(dir.Join("named-twice"), "x");
  ASSERT_EQ(link(dir.Join("named-twice").c_str(), dir.Join("second-name").c_str()), 0);
  struct Case {
    const char* entry;
    bool add;
    unsigned bits;
    mode_t before;  // of the entry, or of the link's target
    int error;      // 0: success
    mode_t after;
  } cases[] = {
      {"target", true, 0222, 0444, 0, 0666},
      {"target", true, 04000, 0644, 0, 04644},
      {"target", false, 0600, 0777, 0, 0600},
      {"folder", false, 0777, 0700, 0, 0777},
      {"folder", true, 0222, 0555, 0, 0777},
      {"link", true, 0222, 0444, EOPNOTSUPP, 0444},
      {"link", false, 0777, 0400, EOPNOTSUPP, 0400},
      {"dangling", true, 0222, 0, EOPNOTSUPP, 0},
      {"missing", true, 0222, 0, ENOENT, 0},
      {"second-name", true, 0022, 0600, EMLINK, 0600},
      {"second-name", false, 0666, 0600, EMLINK, 0600},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Join(c.entry);
    // For "link", the mode is set and checked on its target, which must come out unchanged.
    const std::string target = std::string(c.entry) == "link" ? dir.Join("target") : path;
    // A before of 0 skips chmod, because "dangling" and "missing" have no file to change.
    if (c.before != 0) {
      ASSERT_EQ(chmod(target.c_str(), c.before), 0) << c.entry;
    }
    const auto error = c.add ? AddPermissionBitsNoFollow(path, c.bits) : SetPermissionBitsNoFollow(path, c.bits);
    EXPECT_EQ(error.value(), c.error) << "entry=" << c.entry << " bits=" << std::oct << c.bits;
    // An after of 0 likewise skips the stat for entries with no file behind them.
    if (c.after != 0) {
      EXPECT_EQ(ModeOf(target), c.after) << "entry=" << c.entry << " bits=" << std::oct << c.bits;
    }
  }
}

}  // namespace
