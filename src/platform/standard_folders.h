// The machine's standard folders that the original platform's file manager
// names (search-path folders of the local domain).
#pragma once

#include <string>

namespace Quoventa::Platform {

// The local domain's Application Support folder:
// SystemPath("/Library/Application Support"). Always absolute; the folder is
// neither created nor required to exist.
std::string ApplicationSupportDirectory();

}  // namespace Quoventa::Platform
