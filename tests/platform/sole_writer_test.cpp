/*
 * Checks that WhyOthersMayRewrite returns "" for a file only root or the given caller can write,
 * and otherwise a reason naming the group, other users or a foreign owner. Each case makes a fresh
 * file, sets its owner and mode, opens it read-only and passes the descriptor. A directory and a
 * bad descriptor get fixed reasons.
 */
#include "platform/sole_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/scoped_fd.h"
#include "support/test_support.h"

namespace {

using Quoventa::Platform::ScopedFd;
using Quoventa::Platform::UserId;
using Quoventa::Platform::WhyOthersMayRewrite;

constexpr UserId kNobody = 65534;

TEST(WhyOthersMayRewrite, OnlyRootOrTheCallerMayWrite) {
  QvTest::TempDir dir;
  const UserId self = geteuid();
  struct Case {
    const char* name;
    mode_t mode;
    UserId owner;
    UserId caller;
    std::string reason;  // "" when only root or the caller can write
  } cases[] = {
      {"own 0755", 0755, self, self, ""},
      {"own 0644", 0644, self, self, ""},
      {"own 04755", 04755, self, self, ""},
      {"group-writable", 0775, self, self, "writable by its group (mode 0775)"},
      {"writable by all", 0757, self, self, "writable by every user (mode 0757)"},
      {"root's, another caller", 0755, 0, kNobody, ""},
      {"another user's", 0755, kNobody, 0, "owned by user id 65534, neither root nor user id 0"},
      {"the caller's own, not root", 0755, kNobody, kNobody, ""},
      {"the caller's own, group-writable", 0770, kNobody, kNobody,
       "writable by its group (mode 0770)"},
  };
  int count = 0;
  for (const Case& c : cases) {
    // Giving a file another owner takes root, so a non-root run checks only its own files.
    if ((c.owner != self || c.caller != self) && self != 0) continue;  // chown needs root
    // count rises only for cases that run, so each one gets a new file.
    const std::string path = dir.Join(std::to_string(count++));
    QvTest::WriteFile(path, "program");
    // A group id of -1 leaves the file's group as it was.
    ASSERT_EQ(chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.name;
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << c.name;
    const ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << c.name;
    EXPECT_EQ(WhyOthersMayRewrite(fd.get(), c.caller), c.reason) << c.name;
  }

  const ScopedFd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(WhyOthersMayRewrite(folder.get(), self), "not a regular file");
  // Descriptor -1 makes fstat fail with EBADF, and that error text is returned.
  EXPECT_EQ(WhyOthersMayRewrite(-1, self), "fstat: Bad file descriptor");
}

}  // namespace
