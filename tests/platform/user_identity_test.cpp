/*
 * Checks user lookups by name and id, the home folder lookup, and ScopedEffectiveUser, which
 * switches the calling thread's effective user, and optionally its group, for its own lifetime and
 * switches back when destroyed. Tests that switch users skip unless run as root. Any step that
 * leaves fewer rights than root runs in a forked or death-test child, so the test process keeps
 * root for the tests after it.
 */
#include "platform/user_identity.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/build_settings.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using namespace Quoventa::Platform;
using QvTest::ScopedEnv;

// An id the password database is expected not to hold, so UserNameOf and HomeFolderOf must both
// answer with an empty string for it.
constexpr UserId kUnknownUser = 3999999;

TEST(UserIdOf, FindsUsersOfThePasswordDatabase) {
  struct Case {
    const char* name;
    std::optional<UserId> expected;
  } cases[] = {
      {"root", 0u},
      {"no-such-user-qv", std::nullopt},
      {"", std::nullopt},
  };
  // An empty name finds no user, just like an unknown name.
  for (const Case& c : cases) EXPECT_EQ(UserIdOf(c.name), c.expected) << "name=" << c.name;
  EXPECT_EQ(UserNameOf(0), "root");
  EXPECT_EQ(UserNameOf(kUnknownUser), "");
}

TEST(HomeFolderOf, ComesFromThePasswordDatabaseNotHome) {
  // HOME points elsewhere and the platform root is unset, so "/root" can only come from the
  // password database.
  ScopedEnv home("HOME", std::string("/somewhere/else"));
  ScopedEnv root("QV_PLATFORM_ROOT", std::nullopt);
  EXPECT_EQ(HomeFolderOf(0), "/root");
  EXPECT_EQ(HomeFolderOf(kUnknownUser), "");
}

TEST(HomeFolderOf, LiesUnderThePlatformRootWithTheTestHooks) {
  if (!BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  QvTest::ScopedPlatformRoot root;
  // With test hooks the database folder is prefixed by the platform root, e.g. "<root>/root" for
  // id 0.
  EXPECT_EQ(HomeFolderOf(0), root.path() + "/root");
}

TEST(ScopedEffectiveUser, SwitchesForItsLifetimeAndBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<UserId> nobody = UserIdOf("nobody");
  ASSERT_TRUE(nobody);
  {
    const ScopedEffectiveUser as_nobody(*nobody);
    EXPECT_TRUE(as_nobody.switched());
    EXPECT_EQ(EffectiveUserId(), *nobody);
    // Only the effective id moves; the real id stays 0.
    EXPECT_EQ(RealUserId(), 0u);
  }
  EXPECT_EQ(EffectiveUserId(), 0u);
  // Asking for the user already in effect makes no switch, and switched() reports false.
  const ScopedEffectiveUser same(0);
  EXPECT_FALSE(same.switched());
}

// With a group, what is created meanwhile belongs to the user and that group.
TEST(ScopedEffectiveUser, WithAGroupSwitchesTheGroupToo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<UserId> nobody = UserIdOf("nobody");
  ASSERT_TRUE(nobody);
  constexpr GroupId kGroup = 65534;
  {
    const ScopedEffectiveUser as_nobody(*nobody, kGroup);
    EXPECT_TRUE(as_nobody.switched());
    EXPECT_EQ(EffectiveUserId(), *nobody);
    EXPECT_EQ(getegid(), kGroup);
  }
  EXPECT_EQ(EffectiveUserId(), 0u);
  EXPECT_EQ(getegid(), 0u);
}

// The switch belongs to the thread that makes it: meanwhile another thread
// still creates root's files in a folder everyone may write, and the switched
// thread carries the target's group and none of root's groups, all of which it
// gets back at the end.
TEST(ScopedEffectiveUser, ChangesOnlyTheCallingThread) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<UserId> nobody = UserIdOf("nobody");
  ASSERT_TRUE(nobody);
  const gid_t root_groups[] = {0, 4};
  // Gives root two known supplementary groups, so the test can see them replaced while switched
  // and returned afterwards.
  ASSERT_EQ(setgroups(2, root_groups), 0);
  QvTest::TempDir dir;
  // World-writable with the sticky bit, so the main thread could create the file even if it were
  // switched too; only the owner checked below tells the threads apart.
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  struct Case {
    const char* row;
    std::optional<GroupId> group;
    const char* groups;  // the switched thread's Groups: line
  } cases[] = {
      {"the user's own group", std::nullopt, "65534"},
      {"a given group", 4u, "4"},
  };
  for (const Case& c : cases) {
    std::promise<pid_t> switched;
    std::promise<void> release;
    std::optional<QvTest::ProcessIds> after;
    // The worker reports its thread id once switched, holds the switch until released, and reads
    // its ids again after the scope ends.
    std::thread worker([&] {
      {
        const ScopedEffectiveUser as_nobody(*nobody, c.group);
        // The kernel thread id, so ReadProcessIds reads this thread's ids and not the main
        // thread's.
        switched.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
        release.get_future().wait();
      }
      after = QvTest::ReadProcessIds(static_cast<pid_t>(syscall(SYS_gettid)));
    });
    const pid_t worker_id = switched.get_future().get();
    const std::optional<QvTest::ProcessIds> during = QvTest::ReadProcessIds(worker_id);
    const std::string file = dir.Join(std::string("made meanwhile ") + c.groups);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct stat st {};
    const bool made = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0) close(fd);
    const std::optional<QvTest::ProcessIds> self = QvTest::ReadProcessIds(getpid());
    release.set_value();
    worker.join();

    ASSERT_TRUE(made) << c.row;
    EXPECT_EQ(st.st_uid, 0u) << c.row;
    EXPECT_EQ(st.st_gid, 0u) << c.row;
    ASSERT_TRUE(during && self && after) << c.row;
    EXPECT_EQ(during->effective_uid, *nobody) << c.row;
    EXPECT_EQ(during->real_uid, 0u) << c.row;
    // With no group given, the target's own group is used, which this row expects to be 65534.
    EXPECT_EQ(during->effective_gid, c.group.value_or(65534)) << c.row;
    EXPECT_EQ(during->groups, c.groups) << c.row;
    EXPECT_EQ(self->effective_uid, 0u) << c.row;
    EXPECT_EQ(self->groups, "0 4") << c.row;
    EXPECT_EQ(after->effective_uid, 0u) << c.row;
    EXPECT_EQ(after->effective_gid, 0u) << c.row;
    EXPECT_EQ(after->groups, "0 4") << c.row;
  }
}

TEST(ScopedEffectiveUser, RefusedSwitchChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<UserId> nobody = UserIdOf("nobody");
  ASSERT_TRUE(nobody);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Gives up root for good in the child, group first while setgid is still allowed, so switching
    // to root must then be refused.
    if (setgid(*nobody) != 0 || setuid(*nobody) != 0) _exit(10);
    const ScopedEffectiveUser as_root(0);
    _exit(as_root.switched() ? 11 : EffectiveUserId() == *nobody ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ScopedEffectiveUserDeathTest, AbortsWhenItCannotSwitchBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<UserId> nobody = UserIdOf("nobody");
  ASSERT_TRUE(nobody);
  // Leaving the block destroys the switch after every id became nobody, so switching back must
  // fail and abort with this message.
  EXPECT_DEATH(
      {
        const ScopedEffectiveUser as_nobody(*nobody);
        // Give up root for good while switched, so the way back is closed.
        if (setresuid(*nobody, *nobody, *nobody) != 0) _exit(3);
      },
      "cannot switch the effective user back");
}

}  // namespace
