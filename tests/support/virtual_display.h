// An X server of a test's own (Xvfb), for tests that show a window and drive
// it with xdotool.
#pragma once

#include <sys/types.h>

#include <string>

namespace QvTest {

// Runs `command` through the shell and returns its standard output without
// the final line feed.
std::string RunCommand(const std::string& command);

// True when both Xvfb and xdotool are installed.
bool HaveVirtualDisplayTools();

// Starts Xvfb on a free display number; stopped when the object goes away.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ok() const { return pid_ > 0; }
  // The display's name for DISPLAY, such as ":123".
  const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace QvTest
