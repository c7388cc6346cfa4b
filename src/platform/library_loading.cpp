// Loader paths for descriptors, over /proc/self/fd and the loader's own list.
#include "platform/library_loading.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace Quoventa::Platform::LibraryLoading {

namespace {

std::string NameOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// True when a loaded library carries the name of `probe`, a descriptor of
// /dev/null. The loader matches a name first against the names of what it has
// loaded, then the file behind it by device and inode; /dev/null is no library
// it could have loaded, so only a name can answer.
bool NameIsTaken(int probe) {
  void* loaded = dlopen(NameOf(probe).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (loaded == nullptr) {
    dlerror();  // the lookup's own failure is no error of the caller's
    return false;
  }
  dlclose(loaded);
  return true;
}

}  // namespace

bool PathForDescriptor(ScopedFd& fd, std::string& path, std::string& error) {
  // Descriptors holding numbers whose names are taken, so each next probe
  // gets a higher number; closed on return. There are at most as many as
  // loaded names, and opening fails at the descriptor limit.
  std::vector<ScopedFd> taken;
  for (;;) {
    ScopedFd probe(RetryOnEintr([] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }));
    if (!probe.valid()) {
      error =
          ErrnoMessage("no free loader name for the library's descriptor: open /dev/null", errno);
      return false;
    }
    if (NameIsTaken(probe.get())) {
      taken.push_back(std::move(probe));
      continue;
    }
    // Replaces the probe by the library in one step, keeping the number.
    if (RetryOnEintr([&] { return ::dup3(fd.get(), probe.get(), O_CLOEXEC); }) < 0) {
      error = ErrnoMessage("dup3", errno);
      return false;
    }
    fd.reset(probe.release());
    path = NameOf(fd.get());
    return true;
  }
}

}  // namespace Quoventa::Platform::LibraryLoading
