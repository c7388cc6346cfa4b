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

namespace {

using Quoventa::Platform::AlertOptions;
using Quoventa::Platform::AlertResult;
using Quoventa::Platform::ShowAlert;
using QvTest::ScopedEnv;

AlertOptions Sample(const std::string& caption) {
  AlertOptions options;
  options.caption = caption;
  options.title = "Unable to install the update";
  options.informative = "Something went wrong.\n\nError code: 3051\n";
  options.button = "Close";
  return options;
}

TEST(ShowAlert, WithoutDisplayWritesTextsToStandardError) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  int help_calls = 0;
  AlertOptions options = Sample("Installation Service");
  options.help = [&help_calls] { ++help_calls; };

  testing::internal::CaptureStderr();
  const AlertResult result = ShowAlert(options);
  const std::string text = testing::internal::GetCapturedStderr();

  EXPECT_EQ(result, AlertResult::kTextOnly);
  EXPECT_EQ(text,
            "Installation Service\nUnable to install the update\n"
            "Something went wrong.\n\nError code: 3051\n\n");
  EXPECT_EQ(help_calls, 0);
}

// Runs `command` and returns its standard output without the final newline.
std::string RunCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

// An X server of our own for one test.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    for (int number = 90 + getpid() % 100; number < 400 && pid_ < 0; number += 7) {
      if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) continue;
      const pid_t child = fork();
      if (child == 0) {
        const std::string name = ":" + std::to_string(number);
        execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 100; ++i) {
        if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) {
          pid_ = child;
          display_ = ":" + std::to_string(number);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid_ < 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
      }
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(ShowAlert, WindowIsFoundByCaptionAndClosed) {
  if (RunCommand("command -v Xvfb").empty() || RunCommand("command -v xdotool").empty()) {
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  }
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  ScopedEnv env("DISPLAY", display.name());
  QvTest::TempDir dir;
  const std::string marker = dir.Join("help-called");
  const std::string caption = "QvAlertTest " + std::to_string(getpid());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AlertOptions options = Sample(caption);
    options.help = [&marker] { QvTest::WriteFile(marker, "help"); };
    _exit(ShowAlert(options) == AlertResult::kWindow ? 0 : 1);
  }

  const std::string window =
      RunCommand("timeout 20 xdotool search --sync --onlyvisible --name '^" + caption + "$' | head -n 1");
  ASSERT_FALSE(window.empty()) << "no window titled " << caption;
  // The help button (Alt+H) calls back and keeps the alert open; Escape closes it.
  RunCommand("xdotool windowfocus --sync " + window + " key alt+h");
  for (int i = 0; i < 100 && !QvTest::ReadFile(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(QvTest::ReadFile(marker).has_value()) << "help callback not called";
  RunCommand("xdotool windowfocus --sync " + window + " key Escape");

  int status = -1;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = -1;
  }
  if (status == -1) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "the alert did not close";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
