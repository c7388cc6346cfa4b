/*
 * Tests how FileSystemUtil's permission helpers change modes, what status codes they return on
 * missing paths and symlinks, and what they log. Each test builds a small tree below the fixture's
 * fresh TempDir, calls one helper, and then reads the results back with ModeOf and the fixture's
 * Logged. The link cases plant symlinks that point outside the tree, so a helper that followed one
 * would show up as a changed outside mode. Tests that need a second user skip unless run as root,
 * and they make the call in a child process running as nobody.
 */
#include "common/source/zrt_utils/xplat/file_system_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

using Quoventa::ZRTUtils::FileSystemUtil;
using QvTest::ModeOf;

// Adds only a temporary folder to the base fixture; every test builds its tree below it.
class Permissions : public QvTest::FileSystemTest {
 protected:
  QvTest::TempDir dir_;
};

// An ASSERT inside a void helper returns only from this helper, so the calling test goes on after
// a failed chmod.
void SetMode(const std::string& path, int mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

void MakeFolder(const std::string& path, int mode) {
  // The folder is created as 0700 and then chmod'ed because mkdir's mode is masked by the umask
  // and chmod's is not; a wanted 0777 under umask 022 would otherwise end up as 0755.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  SetMode(path, mode);
}

void MakeLink(const std::string& target, const std::string& at) {
  // The target is stored as given, so a relative target such as "../outside.txt" resolves from the
  // link's own folder.
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// Each case starts from: t (0700) holding f (0600), d (0700) and two planted
// links, to a file and to a folder outside t, whose targets must never change.
TEST_F(Permissions, ChangesNeverFollowLinks) {
  // expected is the helper's status as an int. t, f and d are the modes read back afterwards; a
  // case that leaves them at 0700, 0600 and 0700 changed nothing, even when it returned 0, as with
  // the link case of SetUserReadWritePermissions.
  struct Case {
    const char* name;
    std::function<int(const std::string& t)> run;
    int expected;
    int t, f, d;  // modes afterwards
  } cases[] = {
      {"SetUserPermission on the tree", [](const std::string& t) { return FileSystemUtil::SetUserPermission(t); }, 0,
       0777, 0777, 0777},
      {"SetUserPermission on a file", [](const std::string& t) { return FileSystemUtil::SetUserPermission(t + "/f"); },
       0, 0700, 0777, 0700},
      {"SetUserPermission on a missing path",
       [](const std::string& t) { return FileSystemUtil::SetUserPermission(t + "/missing"); }, 5, 0700, 0600, 0700},
      {"SetUserPermission on a link",
       [](const std::string& t) { return FileSystemUtil::SetUserPermission(t + "/dir_link"); }, 5, 0700, 0600, 0700},
      {"SetUserReadWritePermissions below the folder",
       [](const std::string& t) { return FileSystemUtil::SetUserReadWritePermissions(t, true); }, 0, 0700, 0644, 0755},
      {"SetUserReadWritePermissions on the folder alone",
       [](const std::string& t) { return FileSystemUtil::SetUserReadWritePermissions(t, false); }, 0, 0755, 0600,
       0700},
      {"SetUserReadWritePermissions on a link: refused, not reported",
       [](const std::string& t) { return FileSystemUtil::SetUserReadWritePermissions(t + "/file_link", false); }, 0,
       0700, 0600, 0700},
      {"SetUserReadWritePermissionsHelper on a file",
       [](const std::string& t) { return FileSystemUtil::SetUserReadWritePermissionsHelper(t + "/f"); }, 0, 0700,
       0644, 0700},
      {"SetUserReadWritePermissionsHelper on a missing path",
       [](const std::string& t) { return FileSystemUtil::SetUserReadWritePermissionsHelper(t + "/missing"); }, 2,
       0700, 0600, 0700},
      {"SetFileReadWritePermissionsForAll on a file",
       [](const std::string& t) { return FileSystemUtil::SetFileReadWritePermissionsForAll(t + "/f"); }, 0, 0700,
       0666, 0700},
      {"SetFileReadWritePermissionsForAll on a folder",
       [](const std::string& t) { return FileSystemUtil::SetFileReadWritePermissionsForAll(t); }, 0, 0766, 0600,
       0700},
      {"SetFileReadWritePermissionsForAll on a missing path",
       [](const std::string& t) { return FileSystemUtil::SetFileReadWritePermissionsForAll(t + "/missing"); }, 0,
       0700, 0600, 0700},
      {"SetFileReadWritePermissionsForAll on a link",
       [](const std::string& t) { return FileSystemUtil::SetFileReadWritePermissionsForAll(t + "/file_link"); }, 2,
       0700, 0600, 0700},
      {"SetPathReadWritePermissionsForAll on the tree",
       [](const std::string& t) { return FileSystemUtil::SetPathReadWritePermissionsForAll(t); }, 0, 0755, 0666,
       0755},
      {"SetPathReadWritePermissionsForAll on a missing path",
       [](const std::string& t) { return FileSystemUtil::SetPathReadWritePermissionsForAll(t + "/missing"); }, 2,
       0700, 0600, 0700},
      {"SetPathReadWritePermissionsForAll on a link",
       [](const std::string& t) { return FileSystemUtil::SetPathReadWritePermissionsForAll(t + "/dir_link"); }, 2,
       0700, 0600, 0700},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each case gets its own root named 0, 1, 2 and so on, so no case sees the modes an earlier
    // one left behind.
    const std::string root = dir_.Join(std::to_string(index++));
    const std::string t = root + "/t";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    MakeFolder(t, 0700);
    QvTest::WriteFileWithMode(t + "/f", "f", 0600);
    MakeFolder(t + "/d", 0700);
    // outside.txt and outside/x sit beside t, not in it, and are reached only through the two ".."
    // links planted below.
    QvTest::WriteFileWithMode(root + "/outside.txt", "secret", 0600);
    MakeFolder(root + "/outside", 0700);
    QvTest::WriteFileWithMode(root + "/outside/x", "x", 0600);
    MakeLink("../outside.txt", t + "/file_link");
    MakeLink("../outside", t + "/dir_link");

    // The cast makes status enums and plain int returns compare alike against expected.
    EXPECT_EQ(static_cast<int>(c.run(t)), c.expected) << "case=" << c.name;
    EXPECT_EQ(ModeOf(t), c.t) << "case=" << c.name;
    EXPECT_EQ(ModeOf(t + "/f"), c.f) << "case=" << c.name;
    EXPECT_EQ(ModeOf(t + "/d"), c.d) << "case=" << c.name;
    // These three checks hold in every case, including the recursive ones on the whole tree, which
    // would reach outside through dir_link if they followed it.
    EXPECT_EQ(ModeOf(root + "/outside.txt"), 0600) << "case=" << c.name;
    EXPECT_EQ(ModeOf(root + "/outside"), 0700) << "case=" << c.name;
    EXPECT_EQ(ModeOf(root + "/outside/x"), 0600) << "case=" << c.name;
  }
}

TEST_F(Permissions, FailuresAreLogged) {
  // The tag argument appears in the warning text, and the codes match the missing-path rows of the
  // table above: 5 and 2.
  EXPECT_EQ(FileSystemUtil::SetUserPermission(dir_.Join("missing"), "tag"), 5);
  EXPECT_TRUE(Logged(LOGLEVEL_WARN, "[ SetUserPermission ]  tag Exception occurred:"));
  EXPECT_EQ(FileSystemUtil::SetPathReadWritePermissionsForAll(dir_.Join("missing"), "tag"), 2);
  EXPECT_TRUE(Logged(LOGLEVEL_WARN, "[ SetPathReadWritePermissionsForAll ]  Failed to set permissions for path "
                                    "recursively: " + dir_.Join("missing") + " Error: "));
}

// Refusals that root never meets, made in a child that runs as nobody.
TEST_F(Permissions, ChangesOnAnotherUsersEntriesFail) {
  // Dropping to nobody needs root; without it the test is skipped rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  QvTest::WriteFileWithMode(dir_.Join("root_file"), "x", 0644);
  SetMode(dir_.path(), 0755);
  const std::string file = dir_.Join("root_file");
  // The lambda runs in a child as nobody, and it returns 0 only when every call returns its own
  // expected code; the three helpers refuse with different codes.
  const int status = QvTest::RunInChildAs(QvTest::NobodyUserId(), [&] {
    const bool refused = FileSystemUtil::SetUserPermission(file) == ZRT_STATUS_FILE_NOT_FOUND &&
                         FileSystemUtil::SetFileReadWritePermissionsForAll(file) == ZRT_STATUS_FAILED &&
                         FileSystemUtil::SetUserReadWritePermissionsHelper(file) == ZRT_STATUS_FAILED;
    return refused ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // The parent, still root, checks that the file's mode is untouched.
  EXPECT_EQ(ModeOf(file), 0644);
}

TEST_F(Permissions, GetPermissionsForFile) {
  QvTest::WriteFileWithMode(dir_.Join("f"), "", 0640);
  // For a file with mode 0640, a mask counts as set only when all its bits are on. 0600 gives 0200
  // and 0400 set but 0700 unset, 040 set but 070 unset, and 0777 unset.
  const auto table = FileSystemUtil::GetPermissionsForFile(dir_.Join("f"));
  struct Case {
    int mask;
    bool set;
  } cases[] = {{0777, false}, {0200, true},  {0400, true},  {0100, false}, {0700, false}, {020, false}, {040, true},
               {010, false},  {070, false}, {02, false},   {04, false},   {01, false},   {07, false}};
  // The table has 13 masks: read, write, execute and all three for the owner, group and others,
  // plus 0777.
  EXPECT_EQ(table.size(), 13u);
  for (const auto& c : cases) {
    ASSERT_EQ(table.count(c.mask), 1u) << "mask=" << std::oct << c.mask;
    EXPECT_EQ(table.at(c.mask), c.set) << "mask=" << std::oct << c.mask;
  }
  // A missing file gives an empty table and, as the next check shows, logs nothing.
  EXPECT_TRUE(FileSystemUtil::GetPermissionsForFile(dir_.Join("missing")).empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Permissions, ValidateAndCreateFolders) {
  const std::string base = dir_.path();
  MakeFolder(base + "/mine", 0700);
  MakeFolder(base + "/read_only", 0500);
  MakeFolder(base + "/group_only", 0077);
  QvTest::WriteFile(base + "/file", "");
  MakeLink("mine", base + "/link");
  struct Case {
    std::string folder;
    // The two calls run in this order on each folder, so the "new" row is still missing when
    // validation runs and rejects it, and only the second call creates it.
    bool valid;             // ValidateR_W_EFolderPermissions
    bool usable;            // CreateOrValidateFolderPermissions
    int mode;               // afterwards
  } cases[] = {
      {base + "/mine", true, true, 0700},
      {base + "/read_only", false, false, 0500},
      {base + "/group_only", false, false, 0077},
      {base + "/file", false, false, 0644},
      {base + "/link", false, false, 0777},  // the link's own mode
      {base + "/new", false, true, 0777},    // created by the second call
      {base + "/missing/new", false, false, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSystemUtil::ValidateR_W_EFolderPermissions(c.folder), c.valid) << "folder=" << c.folder;
    EXPECT_EQ(FileSystemUtil::CreateOrValidateFolderPermissions(c.folder), c.usable) << "folder=" << c.folder;
    EXPECT_EQ(ModeOf(c.folder), c.mode) << "folder=" << c.folder;
  }
  // Checked again after every case, to show that the link rows left their target's mode alone.
  EXPECT_EQ(ModeOf(base + "/mine"), 0700);
}

TEST_F(Permissions, ValidateLogsTheOwnerBits) {
  MakeFolder(dir_.Join("read_only"), 0500);
  EXPECT_FALSE(FileSystemUtil::ValidateR_W_EFolderPermissions(dir_.Join("read_only")));
  EXPECT_TRUE(Logged(LOGLEVEL_DEBUG, "Validating permissions of directory: " + dir_.Join("read_only")));
  // The debug lines report the owner's bits: 0500 gives execute 1, read 1 and write 0.
  EXPECT_TRUE(Logged(LOGLEVEL_DEBUG, "Execute permission:  1 "));
  EXPECT_TRUE(Logged(LOGLEVEL_DEBUG, "Read permission: 1 "));
  EXPECT_TRUE(Logged(LOGLEVEL_DEBUG, "Write permission:  0 "));
  QvTest::WriteFile(dir_.Join("file"), "");
  EXPECT_FALSE(FileSystemUtil::ValidateR_W_EFolderPermissions(dir_.Join("file")));
  EXPECT_TRUE(Logged(LOGLEVEL_WARN, "The given path is not a directory."));
}

// A folder another user made is not ours, whatever its mode bits say.
TEST_F(Permissions, FolderOfAnotherUserIsNotAccepted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  MakeFolder(dir_.Join("theirs"), 0777);
  // A gid of -1 leaves the group unchanged, so only the owner moves to nobody; the 0777 mode still
  // does not make the folder acceptable.
  ASSERT_EQ(::chown(dir_.Join("theirs").c_str(), QvTest::NobodyUserId(), static_cast<gid_t>(-1)), 0);
  EXPECT_FALSE(FileSystemUtil::ValidateR_W_EFolderPermissions(dir_.Join("theirs")));
  EXPECT_FALSE(FileSystemUtil::CreateOrValidateFolderPermissions(dir_.Join("theirs")));
  EXPECT_TRUE(Logged(LOGLEVEL_WARN, "The given path is not owned by the current user: " + dir_.Join("theirs")));
}

TEST_F(Permissions, CreateAndSetUserPermissionForDir) {
  MakeFolder(dir_.Join("a"), 0755);
  std::string path = dir_.Join("a/b/c");
  // Creates the missing b and c, and the checks below expect 0777 only on the last folder, c,
  // while b ends up 0755.
  EXPECT_EQ(FileSystemUtil::CreateAndSetUserPermissionForDir(path), 0);
  // path is passed as a mutable string and is expected to be unchanged after the call.
  EXPECT_EQ(path, dir_.Join("a/b/c"));
  EXPECT_EQ(ModeOf(dir_.Join("a/b/c")), 0777);
  EXPECT_EQ(ModeOf(dir_.Join("a/b")), 0755);
  EXPECT_TRUE(Logged(LOGLEVEL_DEBUG, "[ CreateAndSetUserPermissionForDir ]  directoryPath: " + path +
                                         " is created/present "));

  QvTest::WriteFile(dir_.Join("in_the_way"), "");
  std::string blocked = dir_.Join("in_the_way/x");
  // A regular file in place of a parent folder makes creation fail with status 2.
  EXPECT_EQ(FileSystemUtil::CreateAndSetUserPermissionForDir(blocked), 2);
}

}  // namespace
