// Points in the code at which a test stops the work at one exact moment, to
// change the file system there. Only builds with the test hooks ever call a
// pause; in others none can be installed.
#pragma once

#include <functional>
#include <string>

namespace Quoventa::Platform {

class TestPause {
 public:
  using Function = std::function<void(const std::string& path)>;

  // Calls the installed function with `path`; nothing when none is installed
  // or the build has no test hooks.
  void At(const std::string& path) const;

  // Whether a function is installed: a caller whose path costs something to
  // make makes it only then. Always false without the test hooks.
  bool Active() const;

  // Installs `pause` (an empty function removes it) and returns true; in a
  // build without the test hooks installs nothing and returns false.
  bool Install(Function pause);

 private:
  Function pause_;
};

}  // namespace Quoventa::Platform
