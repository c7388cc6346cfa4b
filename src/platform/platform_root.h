// Where the fixed system folders of the original platform live on this host.
#pragma once

#include <string>

namespace Quoventa::Platform {

// Maps a fixed system path ("/Library/...", "/Users/Shared", "/Applications",
// "/System/...", "/tmp/...", "/usr/bin/...") to the host. In a release build
// the path is returned unchanged. When the test hooks are compiled in and
// QV_PLATFORM_ROOT names a folder, the path is placed under it, so tests and
// the demo run against a tree of their own.
//
// Only for the system's own fixed locations: paths that callers pass in, or
// that are read from files, are used as they are.
//
// Example: SystemPath("/Library/Application Support") with QV_PLATFORM_ROOT
// "/tmp/root" ⇒ "/tmp/root/Library/Application Support".
std::string SystemPath(const std::string& fixed_path);

// The current platform root: "/" in a release build.
std::string PlatformRoot();

}  // namespace Quoventa::Platform
