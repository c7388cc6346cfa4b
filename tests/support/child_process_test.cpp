#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "support/test_support.h"

namespace {

TEST(ChildrenOfThisProcess, ListsLiveChildrenAndZombies) {
  QvTest::TempDir dir;
  auto live = QvTest::StartSleeperAt(dir.Join("live"));
  auto zombie = QvTest::StartSleeperAt(dir.Join("zombie"));
  zombie->KillLeavingZombie();
  const std::vector<pid_t> children = QvTest::ChildrenOfThisProcess();
  EXPECT_EQ(std::count(children.begin(), children.end(), live->pid()), 1);
  EXPECT_EQ(std::count(children.begin(), children.end(), zombie->pid()), 1);
}

// A process that ends between the open of its stat file and the read once
// threw out of the helper ("No such process"); it is simply no child.
TEST(ChildrenOfThisProcess, AProcessGoneBetweenOpenAndReadIsNoChild) {
  QvTest::TempDir dir;
  auto child = QvTest::StartSleeperAt(dir.Join("sleeper"));
  const std::string stat = "/proc/" + std::to_string(child->pid()) + "/stat";
  const int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(QvTest::ParentOfProcess(fd), getpid());
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  child.reset();  // killed and reaped
  EXPECT_EQ(QvTest::ParentOfProcess(fd), std::nullopt);
  close(fd);
}

}  // namespace
