// Xvfb for one test.
#include "support/virtual_display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace QvTest {

// A failed popen gives an empty string. Every trailing line feed and carriage return is removed,
// not only the last one.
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

bool HaveVirtualDisplayTools() {
  // command -v prints a path only when the program is found, so empty output means it is missing.
  return !RunCommand("command -v Xvfb").empty() && !RunCommand("command -v xdotool").empty();
}

VirtualDisplay::VirtualDisplay() {
  // Numbers spread by process id, so tests running side by side rarely meet.
  for (int number = 90 + getpid() % 300; number < 700 && pid_ < 0; number += 7) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    // An existing socket means that display number is in use.
    if (access(socket.c_str(), F_OK) == 0) continue;
    const pid_t child = fork();
    // When fork fails, pid_ stays -1 and ok() reports false.
    if (child < 0) return;
    if (child == 0) {
      const std::string name = ":" + std::to_string(number);
      execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      // 127 is the exit status when execlp fails.
      _exit(127);
    }
    bool reaped = false;
    // The loop polls up to 100 times at 50 ms intervals, about five seconds, for the new socket.
    for (int i = 0; i < 100 && !reaped; ++i) {
      if (access(socket.c_str(), F_OK) == 0) {
        pid_ = child;
        display_ = ":" + std::to_string(number);
        break;
      }
      reaped = waitpid(child, nullptr, WNOHANG) == child;  // it gave up (number taken)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child is still running but produced no socket, so it is stopped and reaped before the
    // next number is tried.
    if (pid_ < 0 && !reaped) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
  }
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace QvTest
