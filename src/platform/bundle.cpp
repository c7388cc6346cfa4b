// Application bundles: the executable named by the bundle's Info.plist.
#include "platform/bundle.h"

#include <sys/stat.h>

#include "platform/property_list.h"

namespace Quoventa::Platform::Bundle {

bool ExecutablePath(const std::string& bundlePath, std::string& executable) {
  struct stat st {};
  if (bundlePath.empty() || stat(bundlePath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  std::string root = bundlePath;
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  std::string name;
  if (ReadPlistString(root + "/Contents/Info.plist", "CFBundleExecutable", name) !=
      PlistStatus::kOk) {
    return false;
  }
  // The name comes from a file anyone who can write the bundle controls; it
  // may only name a file inside Contents/MacOS.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return false;
  }
  const std::string candidate = root + "/Contents/MacOS/" + name;
  if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  executable = candidate;
  return true;
}

}  // namespace Quoventa::Platform::Bundle
