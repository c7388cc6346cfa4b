/*
 * Tests ShowAlert with and without a display. With DISPLAY and WAYLAND_DISPLAY unset, it must
 * print its texts to standard error, return kTextOnly and never call the help callback. With a
 * virtual X display, a forked child shows the alert while the parent finds the window with xdotool
 * by its exact caption. The parent presses Alt+H and polls for the marker file the help callback
 * writes, then presses Escape. It then waits, with a time limit, for the child to exit with the
 * status that reports kWindow.
 */
#include "platform/alert.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "support/virtual_display.h"

namespace {

using Quoventa::Platform::AlertOptions;
using Quoventa::Platform::AlertResult;
using Quoventa::Platform::ShowAlert;
using QvTest::RunCommand;
using QvTest::ScopedEnv;

// Fills every text field. The informative text ends in its own line feed, which shows up doubled
// in the text-only output.
AlertOptions Sample(const std::string& caption) {
  AlertOptions options;
  options.caption = caption;
  options.title = "Unable to install the update";
  options.informative = "Something went wrong.\n\nError code: 3051\n";
  options.button = "Close";
  return options;
}

TEST(ShowAlert, WithoutDisplayWritesTextsToStandardError) {
  // std::nullopt unsets the variable while the test runs, so no display of either kind is found.
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  int help_calls = 0;
  AlertOptions options = Sample("Installation Service");
  options.help = [&help_calls] { ++help_calls; };

  testing::internal::CaptureStderr();
  const AlertResult result = ShowAlert(options);
  const std::string text = testing::internal::GetCapturedStderr();

  EXPECT_EQ(result, AlertResult::kTextOnly);
  // Each text is followed by a line feed, so the informative text, which already ends in one, ends
  // with two.
  EXPECT_EQ(text,
            "Installation Service\nUnable to install the update\n"
            "Something went wrong.\n\nError code: 3051\n\n");
  EXPECT_EQ(help_calls, 0);
}

TEST(ShowAlert, WindowIsFoundByCaptionAndClosed) {
  if (!QvTest::HaveVirtualDisplayTools()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  QvTest::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  ScopedEnv env("DISPLAY", display.name());
  QvTest::TempDir dir;
  const std::string marker = dir.Join("help-called");
  // The process id keeps the caption unique, so the anchored search below cannot match another
  // window.
  const std::string caption = "QvAlertTest " + std::to_string(getpid());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AlertOptions options = Sample(caption);
    // The lambda refers to the child's copy of marker after fork; the file it writes is what the
    // parent polls for.
    options.help = [&marker] { QvTest::WriteFile(marker, "help"); };
    // The exit status tells the parent whether ShowAlert reported a window.
    _exit(ShowAlert(options) == AlertResult::kWindow ? 0 : 1);
  }

  // --sync waits until a visible window whose whole name matches the caption appears. timeout
  // bounds that wait at 20 seconds, and head keeps the first window id.
  const std::string window =
      RunCommand("timeout 20 xdotool search --sync --onlyvisible --name '^" + caption + "$' | head -n 1");
  ASSERT_FALSE(window.empty()) << "no window titled " << caption;
  // The help button (Alt+H) calls back and keeps the alert open; Escape closes it.
  RunCommand("xdotool windowfocus --sync " + window + " key alt+h");
  // Polls at most 100 times 50 ms, about 5 seconds, for the callback's file.
  for (int i = 0; i < 100 && !QvTest::ReadFile(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(QvTest::ReadFile(marker).has_value()) << "help callback not called";
  RunCommand("xdotool windowfocus --sync " + window + " key Escape");

  int status = -1;
  // Up to 200 polls of 50 ms, about 10 seconds. status is reset after each miss, so -1 after the
  // loop means the child never exited.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = -1;
  }
  if (status == -1) {
    // The stuck child is killed and reaped before failing, so no alert outlives the test.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "the alert did not close";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
