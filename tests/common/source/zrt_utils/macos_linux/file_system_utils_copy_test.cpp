/*
 * Tests how FileSystemUtil::CreateFileWithContentsAtPath writes, truncates and appends, refuses
 * links, FIFOs and folders at the target, and treats a write cut short. Each case gets its own
 * numbered folder, recorded by DescribeTree before the call and compared after it. A refused case
 * must therefore leave the folder exactly as it was.
 */
#include "common/source/zrt_utils/xplat/file_system_utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

using Quoventa::ZRTUtils::FileSystemUtil;
using QvTest::DescribeTree;
using QvTest::Tree;

class CreateFileWithContentsAtPathTest : public QvTest::FileSystemTest {
 protected:
  QvTest::TempDir dir_;
};

// Each prepare step plants what sits at root/f. The refused cases expect 454 and an unchanged
// tree, so neither the planted link's target nor a file named by the dangling link is written.
TEST_F(CreateFileWithContentsAtPathTest, Cases) {
  struct Case {
    const char* name;
    bool append;
    std::function<void(const std::string& root)> prepare;  // the path is root/f
    int expected;
    const char* entry;  // DescribeTree's line for f afterwards; nullptr: unchanged
  } cases[] = {
      {"a new file", false, nullptr, 0, "file 0644 text\n"},
      {"an existing file is emptied first", false,
       [](const std::string& root) { QvTest::WriteFile(root + "/f", "a longer old text\n"); }, 0,
       "file 0644 text\n"},
      {"appended to an existing file", true, [](const std::string& root) { QvTest::WriteFile(root + "/f", "old\n"); },
       0, "file 0644 old\ntext\n"},
      {"a planted link is refused", false,
       [](const std::string& root) {
         QvTest::WriteFileWithMode(root + "/outside.txt", "secret", 0600);
         ASSERT_EQ(::symlink("outside.txt", (root + "/f").c_str()), 0);
       },
       454, nullptr},
      {"a planted dangling link is refused", true,
       [](const std::string& root) { ASSERT_EQ(::symlink("created.txt", (root + "/f").c_str()), 0); }, 454,
       nullptr},
      {"a FIFO is refused without waiting for a reader", false,
       [](const std::string& root) { ASSERT_EQ(::mkfifo((root + "/f").c_str(), 0644), 0); }, 454, nullptr},
      {"a folder is refused", false, [](const std::string& root) { ASSERT_EQ(::mkdir((root + "/f").c_str(), 0755), 0); },
       454, nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A separate folder per case keeps one case's leftovers out of the next.
    const std::string root = dir_.Join(std::to_string(index++));
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    if (c.prepare) c.prepare(root);
    const Tree before = DescribeTree(root);
    EXPECT_EQ(FileSystemUtil::CreateFileWithContentsAtPath(root + "/f", "text", c.append, ""), c.expected)
        << "case=" << c.name;
    Tree after = before;
    // The expected tree is the old one with only f's line replaced. For example, the append case
    // expects "file 0644 old\ntext\n": mode 0644 and no newline added after "text".
    if (c.entry != nullptr) after["f"] = c.entry;
    EXPECT_EQ(DescribeTree(root), after) << "case=" << c.name;
  }
  // A missing parent folder is not created; the call returns 454 and logs a Warn line naming the
  // path.
  EXPECT_EQ(FileSystemUtil::CreateFileWithContentsAtPath(dir_.Join("missing/f"), "text", false, ""), 454);
  EXPECT_TRUE(Logged(LOGLEVEL_WARN, "[ CreateFileWithContentsAtPath ]   Unable to open file: " + dir_.Join("missing/f")));
}

// A write that fails part way is a failure: here the file-size limit of a
// child process stops it after four bytes.
TEST_F(CreateFileWithContentsAtPathTest, FailedWriteIsAFailure) {
  const std::string path = dir_.Join("limited");
  // The size limit is set in a child, so it cannot affect the test process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits of 4 bytes: the 20-byte text stops after four, and the call must report
    // 2.
    const rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(FileSystemUtil::CreateFileWithContentsAtPath(path, "more than four bytes", false, ""));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
