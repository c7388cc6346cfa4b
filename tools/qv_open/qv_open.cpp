// Starts an application bundle the way the system's launcher tool does:
//
//   open [-g] [-a] <bundle.app> [--args <argument>...]
//
// The bundle's executable ("Contents/MacOS/" and the "CFBundleExecutable" of
// its Info.plist) is started with the arguments after "--args", detached from
// this tool, which exits as soon as the program runs: 0 then, 1 when the
// bundle cannot be started, 2 for a malformed command line.
#include <iostream>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "platform/task.h"

namespace {

constexpr int kStarted = 0;
constexpr int kCannotStart = 1;
constexpr int kUsage = 2;

int Usage(const std::string& problem) {
  std::cerr << "open: " << problem << "\n"
            << "usage: open [-g] [-a] <application.app> [--args <argument>...]\n";
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bundle;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--args") {
      arguments.assign(argv + i + 1, argv + argc);
      break;
    }
    // Background start and "start this application" are what every start of
    // this tool does anyway: a detached program that does not take the focus.
    if (arg == "-g" || arg == "-a") continue;
    if (!arg.empty() && arg.front() == '-') return Usage("unknown option " + arg);
    if (!bundle.empty()) return Usage("more than one application given");
    bundle = arg;
  }
  if (bundle.empty()) return Usage("no application given");

  std::string executable;
  if (!Quoventa::Platform::Bundle::ExecutablePath(bundle, executable)) {
    std::cerr << "open: " << bundle << " is no application bundle with an executable\n";
    return kCannotStart;
  }
  std::vector<std::string> program = {executable};
  program.insert(program.end(), arguments.begin(), arguments.end());
  Quoventa::Platform::LaunchOptions options;
  options.output = Quoventa::Platform::ChildOutput::kInherit;
  Quoventa::Platform::ExitReport failure;
  if (!Quoventa::Platform::LaunchDetached(program, options, nullptr, &failure)) {
    std::cerr << "open: cannot start " << executable << ": " << failure.error << "\n";
    return kCannotStart;
  }
  return kStarted;
}
