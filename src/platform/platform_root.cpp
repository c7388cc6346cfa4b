// The platform root and the mapping of fixed system paths under it.
#include "platform/platform_root.h"

#include <cstdlib>

#include "qv_build_settings.h"

namespace Quoventa::Platform {

std::string PlatformRoot() {
#if QV_TEST_HOOKS
  if (const char* root = std::getenv("QV_PLATFORM_ROOT"); root != nullptr && root[0] == '/') {
    std::string value(root);
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
  }
#endif
  return "/";
}

std::string SystemPath(const std::string& fixed_path) {
  const std::string root = PlatformRoot();
  if (root == "/") return fixed_path;
  // Joined as text: a path append would let the absolute right side replace
  // the root.
  if (fixed_path.empty() || fixed_path.front() != '/') return root + "/" + fixed_path;
  return root + fixed_path;
}

}  // namespace Quoventa::Platform
