// Application bundles ("X.app/Contents/Info.plist", "X.app/Contents/MacOS/"):
// what the system reads about a bundle besides its Info.plist keys.
#pragma once

#include <string>

namespace Quoventa::Platform::Bundle {

// The path of the bundle's executable: "Contents/MacOS/" and the
// "CFBundleExecutable" name of its "Contents/Info.plist". False when
// `bundlePath` is no folder, the Info.plist cannot be read or has no such
// string, the name is not a plain file name (empty, ".", ".." or holding a
// "/", which would lead out of the bundle), or no regular file is there.
// `executable` is written only on success.
//
// Example: "/Applications/Tool.app" with CFBundleExecutable "Tool" ⇒
//          "/Applications/Tool.app/Contents/MacOS/Tool".
[[nodiscard]] bool ExecutablePath(const std::string& bundlePath, std::string& executable);

}  // namespace Quoventa::Platform::Bundle
