#include "platform/console_user.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/build_settings.h"
#include "support/test_support.h"

namespace {

using namespace Quoventa::Platform;
using QvTest::ScopedEnv;

TEST(CurrentConsoleUser, TestHookNamesTheUser) {
  if (!BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  const std::optional<UserId> nobody = UserIdOf("nobody");
  ASSERT_TRUE(nobody);
  struct Case {
    const char* value;
    std::optional<UserId> expected;
  } cases[] = {
      {"nobody", *nobody},
      {"", std::nullopt},
      // Root on the console counts as nobody there.
      {"root", std::nullopt},
      {"no-such-user-qv", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv console("QV_CONSOLE_USER", std::string(c.value));
    const std::optional<ConsoleUser> user = CurrentConsoleUser();
    ASSERT_EQ(user.has_value(), c.expected.has_value()) << "value=" << c.value;
    if (user) {
      EXPECT_EQ(user->id, *c.expected) << "value=" << c.value;
      EXPECT_EQ(user->name, c.value);
    }
  }
}

// libsystemd, with the compression and crypto libraries it pulls in, is not
// loaded with the program: only when the seat is asked about and logind keeps
// a seat to ask about.
TEST(CurrentConsoleUser, LoadsTheSessionLibraryOnlyWhenAsked) {
  const auto loaded = [] {
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
  };
  EXPECT_FALSE(loaded());
  ScopedEnv console("QV_CONSOLE_USER", std::nullopt);
  const std::optional<ConsoleUser> user = CurrentConsoleUser();
  if (access("/run/systemd/seats/seat0", F_OK) != 0) {
    EXPECT_FALSE(user.has_value());
    EXPECT_FALSE(loaded());
  }
}

}  // namespace
