// Loading a shared library from the descriptor its signature was checked
// through, so the bytes checked are the bytes the dynamic loader maps.
#pragma once

#include <string>

#include "platform/scoped_fd.h"

namespace Quoventa::Platform::LibraryLoading {

// A path under which the dynamic loader opens exactly the file open at `fd`
// ("/proc/self/fd/<n>"), to hand to dlopen while `fd` stays open. The loader
// knows a loaded library by every name it was opened under, so a name that a
// library still loaded already carries would yield that library instead:
// `fd` is moved to the lowest descriptor number whose name no loaded library
// carries (a duplicate replaces it), however many libraries stay loaded.
// False with `error` only when no descriptor is left to try.
[[nodiscard]] bool PathForDescriptor(ScopedFd& fd, std::string& path, std::string& error);

}  // namespace Quoventa::Platform::LibraryLoading
