#include "platform/tree_walk.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace TreeWalk = Quoventa::Platform::TreeWalk;
using QvTest::TempDir;

// dir/f (a file), dir/d (a folder), dir/fifo, dir/file_link to f, dir/dir_link
// to d.
void BuildEntries(const TempDir& dir) {
  QvTest::WriteFile(dir.Join("f"), "f");
  ASSERT_EQ(mkdir(dir.Join("d").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("f", dir.Join("file_link").c_str()), 0);
  ASSERT_EQ(symlink("d", dir.Join("dir_link").c_str()), 0);
}

// Only a real file or folder is opened from a folder; a FIFO is refused at
// once instead of blocking the open.
TEST(TreeWalkFolder, OpensOnlyWhatItWasAskedFor) {
  TempDir dir;
  BuildEntries(dir);
  TreeWalk::Folder folder;
  TreeWalk::Failure failure;
  ASSERT_TRUE(folder.Open(dir.path(), failure));
  struct Case {
    const char* name;
    int fileError;    // of OpenFile; 0: opened
    int folderError;  // of OpenFolder; 0: opened
  } cases[] = {
      {"f", 0, ENOTDIR},
      {"d", EINVAL, 0},
      {"fifo", EINVAL, ENOTDIR},
      {"file_link", ELOOP, ENOTDIR},
      {"dir_link", ELOOP, ENOTDIR},
      {"missing", ENOENT, ENOENT},
  };
  for (const Case& c : cases) {
    unsigned mode = 0;
    failure = {};
    const bool opened = folder.OpenFile(c.name, mode, failure).valid();
    EXPECT_EQ(opened ? 0 : failure.error.value(), c.fileError) << "name=" << c.name;
    if (!opened) {
      EXPECT_EQ(failure.path, dir.Join(c.name)) << "name=" << c.name;
    }
    TreeWalk::Folder child;
    failure = {};
    EXPECT_EQ(folder.OpenFolder(c.name, child, failure) ? 0 : failure.error.value(), c.folderError)
        << "name=" << c.name;
  }
  std::string target;
  ASSERT_TRUE(folder.ReadLink("dir_link", target, failure));
  EXPECT_EQ(target, "d");
}

TEST(TreeWalk, WalkStopsWhereAVisitFails) {
  TempDir dir;
  BuildEntries(dir);
  std::vector<std::string> visited;
  TreeWalk::Failure failure;
  EXPECT_FALSE(TreeWalk::Walk(
      dir.path(), false,
      [&](const TreeWalk::Entry& entry) {
        visited.push_back(entry.path());
        return entry.path() == dir.Join("d") ? std::make_error_code(std::errc::permission_denied)
                                             : std::error_code();
      },
      failure));
  EXPECT_EQ(failure.error, std::errc::permission_denied);
  EXPECT_EQ(failure.path, dir.Join("d"));
  EXPECT_EQ(visited.back(), dir.Join("d"));

  // The top is walked only when it is a folder itself, never through a link.
  const auto visitNothing = [](const TreeWalk::Entry&) { return std::error_code(); };
  EXPECT_FALSE(TreeWalk::Walk(dir.Join("dir_link"), false, visitNothing, failure));
  EXPECT_EQ(failure.error, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(TreeWalk::Walk(dir.Join("f"), false, visitNothing, failure));
  EXPECT_EQ(failure.error, std::errc::not_a_directory);
  EXPECT_TRUE(TreeWalk::Walk(dir.Join("f"), true, visitNothing, failure));
}

TEST(TreeWalk, RemoveTreeCountsWhatItRemoves) {
  TempDir dir;
  QvTest::WriteFile(dir.Join("keep/x"), "x");
  QvTest::WriteFile(dir.Join("tree/a/b"), "b");
  ASSERT_EQ(symlink("../keep", dir.Join("tree/door").c_str()), 0);
  std::uintmax_t removed = 99;
  TreeWalk::Failure failure;
  ASSERT_TRUE(TreeWalk::RemoveTree(dir.Join("tree"), removed, failure));
  EXPECT_EQ(removed, 4u);  // tree, a, b and the link
  EXPECT_EQ(QvTest::ReadFile(dir.Join("keep/x")), "x");
  ASSERT_TRUE(TreeWalk::RemoveTree(dir.Join("tree"), removed, failure));
  EXPECT_EQ(removed, 0u);
}

}  // namespace
