#include "platform/url_opener.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

using Quoventa::Platform::OpenUrl;
using QvTest::ReadFile;
using QvTest::ScopedEnv;
using QvTest::ScopedPlatformRoot;

// A link handler under the platform root that records who ran it, on which
// display and with which arguments into <root>/out/opened (a folder everyone
// may write).
class FakeHandler {
 public:
  explicit FakeHandler(const ScopedPlatformRoot& root) : root_(root) {
    QvTest::WriteFile(root.Host("/usr/bin/xdg-open"),
                      "#!/bin/sh\n"
                      "printf '%s|%s|%s|%s|%s|%s\\n' \"$(id -u)\" \"$(id -ru)\" \"$(id -G)\" "
                      "\"$HOME\" \"$DISPLAY\" \"$*\" > " + Output() + ".tmp\n"
                      "mv " + Output() + ".tmp " + Output() + "\n");
    chmod(root.Host("/usr/bin/xdg-open").c_str(), 0755);
    mkdir(root.Host("/out").c_str(), 0777);
    chmod(root.Host("/out").c_str(), 0777);
    // Let another user reach the handler and the output folder.
    for (const std::string& folder : {root.path(), root.Host("/usr"), root.Host("/usr/bin")}) {
      chmod(folder.c_str(), 0755);
    }
  }
  std::string Output() const { return root_.Host("/out/opened"); }

  // What the handler recorded, waiting up to five seconds for it.
  std::optional<std::string> Recorded() const {
    for (int i = 0; i < 100; ++i) {
      if (auto text = ReadFile(Output())) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

 private:
  const ScopedPlatformRoot& root_;
};

// "uid|real uid|groups|HOME|DISPLAY|arguments" as the handler records it.
std::string Expected(const passwd& user, const std::string& home, const std::string& url) {
  return std::to_string(user.pw_uid) + "|" + std::to_string(user.pw_uid) + "|" +
         std::to_string(user.pw_gid) + "|" + home + "|:5|" + url + "\n";
}

// As root the link opens as the console user, with every root id and group
// dropped, on the display of the caller, or not at all.
TEST(OpenUrl, RootOpensAsConsoleUserOrNotAtAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ScopedEnv display("DISPLAY", std::string(":5"));
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const passwd nobody_copy = *nobody;

  struct Case {
    const char* console_user;  // QV_CONSOLE_USER
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"nobody", "https://support.example/page-en-us", true},
      {"", "https://support.example/page-en-us", false},       // nobody logged in
      {"root", "https://support.example/page-en-us", false},   // root counts as nobody
      {"nobody", "--help", false},                             // would be an option
      {"nobody", "", false},
  };
  for (const Case& c : cases) {
    ScopedPlatformRoot root;
    FakeHandler handler(root);
    ScopedEnv console("QV_CONSOLE_USER", std::string(c.console_user));
    const bool opened = OpenUrl(c.url);
    EXPECT_EQ(opened, c.opened) << "console=" << c.console_user << " url=" << c.url;
    if (c.opened) {
      EXPECT_EQ(handler.Recorded().value_or("<nothing>"), Expected(nobody_copy, nobody_copy.pw_dir, c.url))
          << "console=" << c.console_user << " url=" << c.url;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(ReadFile(handler.Output()).has_value())
          << "console=" << c.console_user << " url=" << c.url;
    }
  }
}

// An ordinary user opens the link as itself; a missing handler opens nothing.
TEST(OpenUrl, OrdinaryUserOpensAsItself) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const passwd nobody_copy = *nobody;
  const char* home = getenv("HOME");
  ScopedEnv display("DISPLAY", std::string(":5"));
  ScopedPlatformRoot root;
  FakeHandler handler(root);
  ScopedEnv console("QV_CONSOLE_USER", std::string());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody_copy.pw_gid) != 0 ||
        setuid(nobody_copy.pw_uid) != 0) {
      _exit(10);
    }
    _exit(OpenUrl("https://support.example/page-de-de") ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(handler.Recorded().value_or("<nothing>"),
            Expected(nobody_copy, home != nullptr ? home : "", "https://support.example/page-de-de"));

  ScopedPlatformRoot empty_root;  // no xdg-open under it
  ScopedEnv user("QV_CONSOLE_USER", std::string("nobody"));
  EXPECT_FALSE(OpenUrl("https://support.example/page-en-us"));
}

}  // namespace
