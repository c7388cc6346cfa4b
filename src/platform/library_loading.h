// Loading a shared library from the descriptor its signature was checked
// through, so the bytes checked are the bytes the dynamic loader maps.
#pragma once

#include <string>

#include "platform/scoped_fd.h"

namespace Quoventa::Platform::LibraryLoading {

// A path under which the dynamic loader opens exactly the file open at `fd`
// ("/proc/self/fd/<n>"), to hand to dlopen while `fd` stays open. The loader
// knows a loaded library by the name it was opened under, so a name that a
// library still loaded from another file already carries would yield that
// other library: such a descriptor number is left for a fresh duplicate,
// which then replaces `fd`. False with `error` when no free name is found.
[[nodiscard]] bool PathForDescriptor(ScopedFd& fd, std::string& path, std::string& error);

}  // namespace Quoventa::Platform::LibraryLoading
