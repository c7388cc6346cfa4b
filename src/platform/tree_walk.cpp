// Tree walks on Linux: openat, fstatat, unlinkat and mode changes through
// O_PATH descriptors.
#include "platform/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "qv_build_settings.h"

namespace Quoventa::Platform::TreeWalk {
namespace {

std::error_code Errno(int value) { return std::error_code(value, std::generic_category()); }

bool Fail(Failure& failure, int value, const std::string& path) {
  failure.error = Errno(value);
  failure.path = path;
  return false;
}

#if QV_TEST_HOOKS
std::function<void(const std::string&)>& PauseHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
#endif

void Pause([[maybe_unused]] const std::string& path) {
#if QV_TEST_HOOKS
  if (PauseHook()) PauseHook()(path);
#endif
}

EntryType TypeOf(mode_t mode) {
  if (S_ISLNK(mode)) return EntryType::kLink;
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISDIR(mode)) return EntryType::kFolder;
  return EntryType::kOther;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// The names in the folder `fd`, "." and ".." left out. Read whole before any
// entry is changed or removed, so the listing is not disturbed by the walk.
bool ReadNames(int fd, std::vector<std::string>& names, int& error) {
  // fdopendir takes the descriptor it is given; the walk keeps its own.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    error = errno;
    return false;
  }
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    error = errno;
    ::close(copy);
    return false;
  }
  ::rewinddir(dir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  error = errno;
  ::closedir(dir);
  return error == 0;
}

namespace {

// A folder below the top: opened relative to its parent, never through a link.
ScopedFd OpenSubFolder(int parent, const std::string& name) {
  return ScopedFd(RetryOnEintr([&] {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
}

// Changes the mode of the object `fd` (an O_PATH descriptor) refers to.
// fchmod refuses O_PATH descriptors; /proc/self/fd/<fd> names exactly the
// same object.
int ChangeModeOf(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return errno;
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
  return ::chmod(byDescriptor.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace

// ---- Walk -----------------------------------------------------------------------

std::error_code Entry::ChangeMode(ModeChange change, unsigned bits) const {
  const ScopedFd fd(RetryOnEintr(
      [&] { return ::openat(folder_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  if (!fd.valid()) return Errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Errno(errno);
  if (S_ISLNK(st.st_mode)) return Errno(ELOOP);
  if (st.st_dev != device_ || st.st_ino != inode_) return Errno(ENOENT);
  // A second name may lie outside the tree: where the kernel lets users link
  // files they do not own (fs.protected_hardlinks=0), another user could
  // otherwise have a root walk open up any file by linking it in.
  if (!S_ISDIR(st.st_mode) && st.st_nlink != 1) return Errno(EMLINK);
  const mode_t requested = static_cast<mode_t>(bits) & 07777;
  const mode_t mode = change == ModeChange::kAdd ? ((st.st_mode & 07777) | requested) : requested;
  const int error = ChangeModeOf(fd.get(), mode);
  return error == 0 ? std::error_code() : Errno(error);
}

class Walker {
 public:
  Walker(const Visit& visit, Failure& failure) : visit_(visit), failure_(failure) {}

  bool VisitTop(const std::string& top, bool includeTop) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, top.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(failure_, errno, top);
    if (S_ISLNK(st.st_mode)) return Fail(failure_, ELOOP, top);
    if (includeTop) {
      if (!Handle(Entry(AT_FDCWD, top, top, TypeOf(st.st_mode), st.st_dev, st.st_ino)))
        return false;
      if (!S_ISDIR(st.st_mode)) return true;
    } else if (!S_ISDIR(st.st_mode)) {
      return Fail(failure_, ENOTDIR, top);
    }
    const ScopedFd folder(RetryOnEintr(
        [&] { return ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder.valid()) return Fail(failure_, errno, top);
    return VisitBelow(folder.get(), top);
  }

 private:
  bool Handle(const Entry& entry) {
    const std::error_code error = visit_(entry);
    if (!error) return true;
    failure_.error = error;
    failure_.path = entry.path();
    return false;
  }

  bool VisitBelow(int folder, const std::string& path) {
    std::vector<std::string> names;
    int error = 0;
    if (!ReadNames(folder, names, error)) return Fail(failure_, error, path);
    for (const std::string& name : names) {
      const std::string entryPath = Join(path, name);
      struct stat st {};
      if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(failure_, errno, entryPath);
      Pause(entryPath);
      if (!Handle(Entry(folder, name, entryPath, TypeOf(st.st_mode), st.st_dev, st.st_ino)))
        return false;
      if (!S_ISDIR(st.st_mode)) continue;
      const ScopedFd child = OpenSubFolder(folder, name);
      if (!child.valid()) return Fail(failure_, errno, entryPath);
      if (!VisitBelow(child.get(), entryPath)) return false;
    }
    return true;
  }

  const Visit& visit_;
  Failure& failure_;
};

bool Walk(const std::string& top, bool includeTop, const Visit& visit, Failure& failure) {
  return Walker(visit, failure).VisitTop(top, includeTop);
}

// ---- Removal ----------------------------------------------------------------------

namespace {

// Removes what lies in the folder `folder`. With `keepOthers`, entries that
// are neither regular files, links nor folders stay.
bool Empty(int folder, const std::string& path, bool keepOthers, std::uintmax_t& removed,
           Failure& failure) {
  std::vector<std::string> names;
  int error = 0;
  if (!ReadNames(folder, names, error)) return Fail(failure, error, path);
  for (const std::string& name : names) {
    const std::string entryPath = Join(path, name);
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // already gone: what the removal wants
      return Fail(failure, errno, entryPath);
    }
    const EntryType type = TypeOf(st.st_mode);
    if (keepOthers && type == EntryType::kOther) continue;
    Pause(entryPath);
    int flags = 0;
    if (type == EntryType::kFolder) {
      const ScopedFd child = OpenSubFolder(folder, name);
      if (!child.valid()) return Fail(failure, errno, entryPath);
      if (!Empty(child.get(), entryPath, false, removed, failure)) return false;
      flags = AT_REMOVEDIR;
    }
    if (::unlinkat(folder, name.c_str(), flags) != 0) {
      if (errno == ENOENT) continue;
      return Fail(failure, errno, entryPath);
    }
    ++removed;
  }
  return true;
}

}  // namespace

bool RemoveTree(const std::string& path, std::uintmax_t& removed, Failure& failure) {
  removed = 0;
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? true : Fail(failure, errno, path);
  }
  int flags = 0;
  if (S_ISDIR(st.st_mode)) {
    const ScopedFd folder(RetryOnEintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder.valid()) return Fail(failure, errno, path);
    if (!Empty(folder.get(), path, false, removed, failure)) return false;
    flags = AT_REMOVEDIR;
  }
  if (::unlinkat(AT_FDCWD, path.c_str(), flags) != 0) return Fail(failure, errno, path);
  ++removed;
  return true;
}

bool RemoveContents(const std::string& path, Failure& failure) {
  const ScopedFd folder(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder.valid()) return Fail(failure, errno, path);
  std::uintmax_t removed = 0;
  return Empty(folder.get(), path, true, removed, failure);
}

// ---- Folder -------------------------------------------------------------------------

bool Folder::Open(const std::string& path, Failure& failure) {
  ScopedFd fd(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.valid()) return Fail(failure, errno, path);
  fd_ = std::move(fd);
  path_ = path;
  return true;
}

bool Folder::OpenFolder(const std::string& name, Folder& child, Failure& failure) const {
  ScopedFd fd = OpenSubFolder(fd_.get(), name);
  if (!fd.valid()) return Fail(failure, errno, PathOf(name));
  child.fd_ = std::move(fd);
  child.path_ = PathOf(name);
  return true;
}

bool Folder::List(std::vector<FolderEntry>& entries, Failure& failure) const {
  std::vector<std::string> names;
  int error = 0;
  if (!ReadNames(fd_.get(), names, error)) return Fail(failure, error, path_);
  std::vector<FolderEntry> listed;
  for (std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(failure, errno, PathOf(name));
    }
    Pause(PathOf(name));
    listed.push_back({std::move(name), TypeOf(st.st_mode)});
  }
  entries = std::move(listed);
  return true;
}

ScopedFd Folder::OpenFile(const std::string& name, unsigned& mode, Failure& failure) const {
  // Non-blocking, so a FIFO swapped in cannot hang the open.
  ScopedFd file(RetryOnEintr([&] {
    return ::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!file.valid()) {
    Fail(failure, errno, PathOf(name));
    return file;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    Fail(failure, errno, PathOf(name));
    return ScopedFd();
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(failure, EINVAL, PathOf(name));
    return ScopedFd();
  }
  mode = st.st_mode & 07777;
  return file;
}

bool Folder::ReadLink(const std::string& name, std::string& target, Failure& failure) const {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlinkat(fd_.get(), name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return Fail(failure, errno, PathOf(name));
    if (static_cast<size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    if (buffer.size() >= 65536) return Fail(failure, ENAMETOOLONG, PathOf(name));
    buffer.resize(buffer.size() * 2);
  }
}

std::string Folder::PathOf(const std::string& name) const { return Join(path_, name); }

bool SetPauseHookForTesting([[maybe_unused]] std::function<void(const std::string& path)> pause) {
#if QV_TEST_HOOKS
  PauseHook() = std::move(pause);
  return true;
#else
  return false;
#endif
}

}  // namespace Quoventa::Platform::TreeWalk
