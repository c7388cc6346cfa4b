// Loader paths for descriptors, over /proc/self/fd and the loader's own list.
#include "platform/library_loading.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>

namespace Quoventa::Platform::LibraryLoading {

namespace {

// A handful of duplicates is plenty: each one skips one stale name.
constexpr int kAttempts = 8;

// True when a loaded library carries `path` as its own name. One that is the
// same file loaded under another name answers too (the loader matches files by
// device and inode), and is what loading `path` gives: that is not a clash.
bool NameIsTaken(const std::string& path) {
  void* loaded = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (loaded == nullptr) return false;
  link_map* map = nullptr;
  const bool taken = dlinfo(loaded, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
                     map->l_name == nullptr || path == map->l_name;
  dlclose(loaded);
  return taken;
}

}  // namespace

bool PathForDescriptor(ScopedFd& fd, std::string& path, std::string& error) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string candidate = "/proc/self/fd/" + std::to_string(fd.get());
    if (!NameIsTaken(candidate)) {
      path = candidate;
      return true;
    }
    // A higher number than any tried so far, so no stale name comes back.
    const int duplicate = fcntl(fd.get(), F_DUPFD_CLOEXEC, fd.get() + 1);
    if (duplicate < 0) {
      error = ErrnoMessage("fcntl F_DUPFD_CLOEXEC", errno);
      return false;
    }
    fd.reset(duplicate);
  }
  error = "no free loader name for the library's descriptor";
  return false;
}

}  // namespace Quoventa::Platform::LibraryLoading
