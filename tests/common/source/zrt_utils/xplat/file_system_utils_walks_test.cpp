// The tree walks of FileSystemUtil, run as root over a tree another user owns
// while that user swaps an entry for a link to a root-only folder or file: the
// walk pauses at the entry (test hook), nobody swaps it, the walk goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "platform/build_settings.h"
#include "platform/tree_walk.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

using Quoventa::ZRTUtils::FileSystemUtil;
namespace TreeWalk = Quoventa::Platform::TreeWalk;

class WalkUnderAttack : public QvTest::FileSystemTest {
 protected:
  void SetUp() override {
    QvTest::FileSystemTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the tree to another user";
    if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  }
  void TearDown() override {
    static_cast<void>(TreeWalk::SetPauseHookForTesting(nullptr));
    QvTest::FileSystemTest::TearDown();
  }

  QvTest::TempDir dir_;
};

void Chown(const std::string& path, uid_t user) {
  ASSERT_EQ(::lchown(path.c_str(), user, static_cast<gid_t>(-1)), 0) << path;
}

// Once the walk reaches `entry`, a process of `user` moves it aside and puts a
// link to `target` in its place.
void SwapWhenReached(const std::string& entry, const std::string& target, uid_t user) {
  ASSERT_TRUE(TreeWalk::SetPauseHookForTesting(
      [entry, target, user, done = false](const std::string& path) mutable {
        if (done || path != entry) return;
        done = true;
        const int status = QvTest::RunInChildAs(user, [&] {
          return ::rename(entry.c_str(), (entry + ".moved").c_str()) == 0 &&
                         ::symlink(target.c_str(), entry.c_str()) == 0
                     ? 0
                     : 1;
        });
        if (status != 0) ADD_FAILURE() << "the swap of " << entry << " failed";
      }));
}

TEST_F(WalkUnderAttack, NothingOutsideTheTreeIsTouched) {
  const uid_t nobody = QvTest::NobodyUserId();
  struct Case {
    const char* name;
    std::function<int(const std::string& tree, const std::string& out)> run;
  } cases[] = {
      {"SetUserPermission",
       [](const std::string& t, const std::string&) {
         return FileSystemUtil::SetUserPermission(t);
       }},
      {"SetUserReadWritePermissions",
       [](const std::string& t, const std::string&) {
         return FileSystemUtil::SetUserReadWritePermissions(t, true);
       }},
      {"SetPathReadWritePermissionsForAll",
       [](const std::string& t, const std::string&) {
         return FileSystemUtil::SetPathReadWritePermissionsForAll(t);
       }},
      {"RemoveAll",
       [](const std::string& t, const std::string&) {
         return static_cast<int>(FileSystemUtil::RemoveAll(t));
       }},
      {"RemoveAll with error text",
       [](const std::string& t, const std::string&) {
         std::string error;
         return static_cast<int>(FileSystemUtil::RemoveAll(t, error, ""));
       }},
      {"DeleteContentsOfDirectory",
       [](const std::string& t, const std::string&) {
         FileSystemUtil::DeleteContentsOfDirectory(t);
         return 0;
       }},
      {"CopyFolder",
       [](const std::string& t, const std::string& out) {
         return FileSystemUtil::CopyFolder(t, out, false);
       }},
      {"MergeFolder",
       [](const std::string& t, const std::string& out) {
         return FileSystemUtil::MergeFolder(t, out, {});
       }},
  };
  // What is swapped: a folder, for a link to the root-only folder, or a file,
  // for a link to the root-only file.
  const struct Swap {
    const char* entry;
    const char* target;
  } swaps[] = {{"d", "../secret"}, {"e", "../secret/x"}};
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  int index = 0;
  for (const Case& c : cases) {
    for (const Swap& swap : swaps) {
      const std::string label = std::string(c.name) + ", swapped " + swap.entry;
      const std::string base = dir_.Join(std::to_string(index++));
      const std::string tree = base + "/t";
      QvTest::WriteFileWithMode(base + "/secret/x", "secret", 0600);
      ASSERT_EQ(::chmod((base + "/secret").c_str(), 0700), 0);
      ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
      QvTest::WriteFileWithMode(tree + "/d/f", "f", 0644);
      QvTest::WriteFileWithMode(tree + "/e", "e", 0644);
      for (const char* entry : {"", "/d", "/d/f", "/e"}) Chown(tree + entry, nobody);
      SwapWhenReached(tree + "/" + swap.entry, swap.target, nobody);

      c.run(tree, base + "/out");

      EXPECT_EQ(QvTest::ModeOf(base + "/secret"), 0700) << label;
      EXPECT_EQ(QvTest::ModeOf(base + "/secret/x"), 0600) << label;
      EXPECT_EQ(QvTest::ReadFile(base + "/secret/x"), "secret") << label;
      // A copy holds nothing of the root-only folder.
      if (QvTest::ModeOf(base + "/out") == -1) continue;
      for (const auto& [path, entry] : QvTest::DescribeTree(base + "/out")) {
        const bool file = entry.rfind("file ", 0) == 0;
        EXPECT_FALSE(file && entry.find(" secret") != std::string::npos)
            << label << ": out/" << path;
      }
    }
  }
}

}  // namespace

// Where the kernel lets users link files they do not own
// (fs.protected_hardlinks=0), another user can give a root-only file a second
// name inside its tree; root's permission walks must not open that file up.
// The link is made here by root, as that user could on such a host.
TEST_F(WalkUnderAttack, PermissionWalksLeaveFilesWithAnotherNameAlone) {
  const struct Case {
    const char* name;
    std::function<int(const std::string& tree)> run;
  } cases[] = {
      {"SetUserPermission",
       [](const std::string& t) { return FileSystemUtil::SetUserPermission(t); }},
      {"SetUserReadWritePermissions",
       [](const std::string& t) { return FileSystemUtil::SetUserReadWritePermissions(t, true); }},
      {"SetPathReadWritePermissionsForAll",
       [](const std::string& t) { return FileSystemUtil::SetPathReadWritePermissionsForAll(t); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string base = dir_.Join(std::to_string(index++));
    QvTest::WriteFileWithMode(base + "/secret", "secret", 0600);
    QvTest::WriteFileWithMode(base + "/t/own", "own", 0600);
    ASSERT_EQ(::link((base + "/secret").c_str(), (base + "/t/planted").c_str()), 0);
    Chown(base + "/t", QvTest::NobodyUserId());

    c.run(base + "/t");

    EXPECT_EQ(QvTest::ModeOf(base + "/secret"), 0600) << c.name;
    EXPECT_NE(QvTest::ModeOf(base + "/t/own"), 0600) << c.name << ": the walk went on";
  }
}
