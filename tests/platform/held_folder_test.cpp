#include "platform/held_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

using Quoventa::Platform::FileAccess;
using Quoventa::Platform::HeldFolder;
using Quoventa::Platform::ScopedFd;
using Quoventa::Platform::StagedEntry;
using QvTest::ReadFile;
using QvTest::TempDir;
using QvTest::WriteFile;

const char* AccessName(FileAccess access) {
  switch (access) {
    case FileAccess::kRead:
      return "read";
    case FileAccess::kCreateNew:
      return "create new";
    case FileAccess::kTruncate:
      return "truncate";
    case FileAccess::kAppend:
      return "append";
  }
  return "?";
}

// Only a regular file is opened, never through a link; only a file with one
// name is written, and an existing one is emptied only once it passed.
TEST(HeldFolder, OpenFileTakesOnlyAPlainFile) {
  TempDir dir;
  WriteFile(dir.Join("file"), "one");
  WriteFile(dir.Join("other"), "two");
  ASSERT_EQ(link(dir.Join("other").c_str(), dir.Join("twice").c_str()), 0);
  ASSERT_EQ(symlink(dir.Join("file").c_str(), dir.Join("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.Join("folder").c_str(), 0700), 0);
  HeldFolder folder;
  std::error_code error;
  ASSERT_TRUE(folder.Open(dir.path(), error)) << error.message();
  const struct Case {
    const char* name;
    FileAccess access;
    int error;  // 0: opened
  } cases[] = {
      {"file", FileAccess::kRead, 0},
      {"twice", FileAccess::kRead, 0},
      {"twice", FileAccess::kTruncate, EMLINK},
      {"twice", FileAccess::kAppend, EMLINK},
      {"link", FileAccess::kRead, ELOOP},
      {"link", FileAccess::kTruncate, ELOOP},
      {"fifo", FileAccess::kRead, EINVAL},
      {"fifo", FileAccess::kAppend, ENXIO},
      {"folder", FileAccess::kRead, EINVAL},
      {"folder", FileAccess::kTruncate, EISDIR},
      {"file", FileAccess::kCreateNew, EEXIST},
      {"missing", FileAccess::kRead, ENOENT},
      {"new", FileAccess::kCreateNew, 0},
  };
  for (const Case& c : cases) {
    error.clear();
    const ScopedFd file = folder.OpenFile(c.name, c.access, 0600, error);
    EXPECT_EQ(file.valid(), c.error == 0) << c.name << " " << AccessName(c.access);
    EXPECT_EQ(error.value(), c.error) << c.name << " " << AccessName(c.access);
  }
  EXPECT_EQ(ReadFile(dir.Join("other")), "two");
  EXPECT_EQ(ReadFile(dir.Join("file")), "one");
  EXPECT_EQ(QvTest::ModeOf(dir.Join("new")) & 0777, 0600);
}

// A staged entry is either renamed over its destination or gone: a failed
// commit, or none at all, leaves nothing behind; Keep leaves it on purpose.
TEST(StagedEntry, IsCommittedOrGone) {
  TempDir dir;
  WriteFile(dir.Join("target"), "old");
  WriteFile(dir.Join("busy/inside"), "x");
  ASSERT_EQ(symlink(dir.Join("target").c_str(), dir.Join("link").c_str()), 0);
  HeldFolder folder;
  std::error_code error;
  ASSERT_TRUE(folder.Open(dir.path(), error)) << error.message();
  const QvTest::Tree before = QvTest::DescribeTree(dir.path());
  {
    StagedEntry staged(folder, "target", ".stage-%%%%");
    ASSERT_TRUE(staged.Write("new", 0640, error)) << error.message();
    EXPECT_EQ(staged.path().rfind(dir.Join(".stage-"), 0), 0u) << staged.path();
  }
  {
    StagedEntry staged(folder, "busy", ".stage-%%%%");
    ASSERT_TRUE(staged.Write("new", 0640, error)) << error.message();
    EXPECT_FALSE(staged.Commit(error));
  }
  EXPECT_EQ(QvTest::DescribeTree(dir.path()), before);
  {
    // Over a link: the link is replaced, its target keeps its contents.
    StagedEntry staged(folder, "link", ".stage-%%%%");
    ASSERT_TRUE(staged.Write("new", 0640, error)) << error.message();
    ASSERT_TRUE(staged.Commit(error)) << error.message();
  }
  EXPECT_EQ(QvTest::DescribeTree(dir.path()).at("link"), "file 0640 new");
  EXPECT_EQ(ReadFile(dir.Join("target")), "old");
  std::string kept;
  {
    StagedEntry staged(folder, "target", ".stage-%%%%");
    ASSERT_TRUE(staged.Write("keep", 0600, error)) << error.message();
    kept = staged.path();
    staged.Keep();
  }
  EXPECT_EQ(ReadFile(kept), "keep");
}

// Missing folders are made one by one in the folder above them, held.
TEST(HeldFolder, OpenOrCreateMakesTheMissingChain) {
  TempDir dir;
  WriteFile(dir.Join("a/file"), "x");
  const struct Case {
    const char* path;
    bool ok;
    int created;
    int error;
  } cases[] = {
      {"a/b/c", true, 2, 0},
      {"a/b/c", true, 0, 0},
      {"a/file/c", false, 0, ENOTDIR},
      {"a/file", false, 0, ENOTDIR},
  };
  for (const Case& c : cases) {
    HeldFolder folder;
    int created = 0;
    std::error_code error;
    EXPECT_EQ(folder.OpenOrCreate(dir.Join(c.path), created, error), c.ok) << c.path;
    EXPECT_EQ(created, c.created) << c.path;
    EXPECT_EQ(error.value(), c.error) << c.path;
  }
  EXPECT_EQ(QvTest::DescribeTree(dir.Join("a")).count("b/c"), 1u);
}

}  // namespace
