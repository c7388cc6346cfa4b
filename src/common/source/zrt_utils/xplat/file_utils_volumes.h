// FileUtils's volume queries: the one that is a free function.
#pragma once

#include <string>

namespace Quoventa::ZRTUtils {

// True when the volume that holds `path` tells names apart by letter case;
// false when that cannot be read (with an Error line "[ CheckSuccess ]  <why> ").
bool CheckCaseSensitive(const std::string& path, const std::string& tag = std::string());

}  // namespace Quoventa::ZRTUtils
