#include "platform/user_identity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/build_settings.h"
#include "support/test_support.h"

namespace {

using namespace Quoventa::Platform;
using QvTest::ScopedEnv;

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
  for (const Case& c : cases) EXPECT_EQ(UserIdOf(c.name), c.expected) << "name=" << c.name;
  EXPECT_EQ(UserNameOf(0), "root");
  EXPECT_EQ(UserNameOf(kUnknownUser), "");
}

TEST(HomeFolderOf, ComesFromThePasswordDatabaseNotHome) {
  ScopedEnv home("HOME", std::string("/somewhere/else"));
  ScopedEnv root("QV_PLATFORM_ROOT", std::nullopt);
  EXPECT_EQ(HomeFolderOf(0), "/root");
  EXPECT_EQ(HomeFolderOf(kUnknownUser), "");
}

TEST(HomeFolderOf, LiesUnderThePlatformRootWithTheTestHooks) {
  if (!BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  QvTest::ScopedPlatformRoot root;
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
    EXPECT_EQ(RealUserId(), 0u);
  }
  EXPECT_EQ(EffectiveUserId(), 0u);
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

TEST(ScopedEffectiveUser, RefusedSwitchChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::optional<UserId> nobody = UserIdOf("nobody");
  ASSERT_TRUE(nobody);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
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
  EXPECT_DEATH(
      {
        const ScopedEffectiveUser as_nobody(*nobody);
        // Give up root for good while switched, so the way back is closed.
        if (setresuid(*nobody, *nobody, *nobody) != 0) _exit(3);
      },
      "cannot switch the effective user back");
}

}  // namespace
