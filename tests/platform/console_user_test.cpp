#include "platform/console_user.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/build_settings.h"
#include "support/test_support.h"
#include "support/virtual_display.h"

namespace {

using namespace Quoventa::Platform;
using QvTest::RunCommand;
using QvTest::ScopedEnv;

constexpr char kSeat0[] = "/run/systemd/seats/seat0";

// The user of seat0's active session as logind reports it over its own
// interface (loginctl, which asks it on the bus): the uid, 0 when no session
// is active there; nullopt with `why` when logind cannot be asked.
std::optional<uid_t> LogindActiveUser(std::string& why) {
  const std::string kSession = "ActiveSession=";
  const std::string seat =
      RunCommand("loginctl show-seat seat0 --property=ActiveSession 2>&1");
  if (seat.compare(0, kSession.size(), kSession) != 0) {
    why = "loginctl show-seat seat0 answered \"" + seat + "\"";
    return std::nullopt;
  }
  const std::string session = seat.substr(kSession.size());
  if (session.empty()) return 0;
  if (session.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) {
    why = "unexpected session id \"" + session + "\"";
    return std::nullopt;
  }
  const std::string kUser = "User=";
  const std::string user = RunCommand("loginctl show-session " + session + " --property=User 2>&1");
  if (user.compare(0, kUser.size(), kUser) != 0 || user.size() == kUser.size() ||
      user.find_first_not_of("0123456789", kUser.size()) != std::string::npos) {
    why = "loginctl show-session " + session + " answered \"" + user + "\"";
    return std::nullopt;
  }
  return static_cast<uid_t>(std::stoul(user.substr(kUser.size())));
}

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
  if (access(kSeat0, F_OK) != 0) {
    EXPECT_FALSE(user.has_value());
    EXPECT_FALSE(loaded());
  } else {
    EXPECT_TRUE(loaded()) << "logind keeps seat0, so the seat was asked";
  }
}

// Where logind keeps seat0, the answer is the user logind itself reports for
// the seat's active session; no active session, or root in it, is nobody.
TEST(CurrentConsoleUser, TheUserLogindReportsOnSeat0) {
  if (access(kSeat0, F_OK) != 0) {
    GTEST_SKIP() << "logind keeps no seat0 on this machine: nothing to compare with (the "
                    "answer there, nobody, is checked by LoadsTheSessionLibraryOnlyWhenAsked)";
  }
  ScopedEnv console("QV_CONSOLE_USER", std::nullopt);
  std::string why;
  const std::optional<uid_t> reported = LogindActiveUser(why);
  if (!reported) GTEST_SKIP() << "logind keeps seat0 but cannot be asked: " << why;
  const std::optional<ConsoleUser> user = CurrentConsoleUser();
  if (*reported == 0) {
    EXPECT_FALSE(user.has_value()) << "answered uid " << user->id;
    return;
  }
  ASSERT_TRUE(user.has_value()) << "logind reports uid " << *reported;
  EXPECT_EQ(user->id, *reported);
  const passwd* entry = getpwuid(*reported);
  EXPECT_EQ(user->name, entry != nullptr ? entry->pw_name : "") << "uid " << *reported;
}

}  // namespace
