// Standard folders, mapped under the platform root.
#include "platform/standard_folders.h"

#include "platform/platform_root.h"

namespace Quoventa::Platform {

std::string ApplicationSupportDirectory() { return SystemPath("/Library/Application Support"); }

}  // namespace Quoventa::Platform
