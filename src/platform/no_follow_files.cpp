// Shared files and folders on Linux: walks with openat, changes through descriptors.
#include "platform/no_follow_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/scoped_fd.h"

namespace Quoventa::Platform::NoFollowFiles {
namespace {

constexpr int kMaxLinksFollowed = 40;

std::error_code Errno(int value) { return std::error_code(value, std::generic_category()); }

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Folders on the way are opened with O_PATH: passing through one needs the
// right to search it, not to read it, as for a path given to the kernel.
ScopedFd OpenStart(bool absolute) {
  return ScopedFd(
      RetryOnEintr([&] { return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
}

// Opens the folder `path`, following only trusted links and creating missing
// folders when `create` is set. Sets `created` when it made one.
ScopedFd OpenFolder(const std::string& path, bool create, bool& created, std::error_code& error) {
  ScopedFd dir = OpenStart(!path.empty() && path.front() == '/');
  if (!dir.valid()) {
    error = Errno(errno);
    return dir;
  }
  std::deque<std::string> parts = Components(path);
  int links_followed = 0;
  while (!parts.empty()) {
    const std::string name = parts.front();
    parts.pop_front();
    struct stat st {};
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !create) {
        error = Errno(errno);
        return ScopedFd();
      }
      const ScopedFolderOwner as_owner(dir.get());
      if (!as_owner.ok()) {
        error = Errno(EPERM);
        return ScopedFd();
      }
      if (mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = Errno(errno);
        return ScopedFd();
      }
      created = true;
      if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = Errno(errno);
        return ScopedFd();
      }
    }
    if (S_ISLNK(st.st_mode)) {
      if (!IsTrustedOwner(st.st_uid)) {
        error = Errno(EPERM);
        return ScopedFd();
      }
      if (++links_followed > kMaxLinksFollowed) {
        error = Errno(ELOOP);
        return ScopedFd();
      }
      std::string text;
      if (const int failed = ReadLinkAt(dir.get(), name, text); failed != 0) {
        error = Errno(failed);
        return ScopedFd();
      }
      std::deque<std::string> resolved = Components(text);
      parts.insert(parts.begin(), resolved.begin(), resolved.end());
      if (!text.empty() && text.front() == '/') {
        dir = OpenStart(true);
        if (!dir.valid()) {
          error = Errno(errno);
          return dir;
        }
      }
      continue;
    }
    ScopedFd next(RetryOnEintr([&] {
      return openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!next.valid()) {
      error = Errno(errno);
      return next;
    }
    dir = std::move(next);
  }
  // The folder reached, itself, opened for reading: "." is the very folder.
  ScopedFd folder(
      RetryOnEintr([&] { return openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder.valid()) error = Errno(errno);
  return folder;
}

Entry Describe(const struct stat& st) {
  Entry entry;
  entry.kind = KindOfMode(st.st_mode);
  entry.mode = st.st_mode & 07777;
  entry.link_count = static_cast<unsigned>(st.st_nlink);
  entry.owner = st.st_uid;
  return entry;
}

// Changes the mode of the last component of `path` itself, which must be of
// the kind `expected`.
bool ChangeMode(const std::string& path, EntryKind expected, unsigned mode, bool add,
                std::error_code& error) {
  std::string leaf;
  ScopedFd dir = OpenParent(path, leaf, error);
  if (!dir.valid()) return false;
  const ScopedFolderOwner as_owner(dir.get());
  if (!as_owner.ok()) {
    error = Errno(EPERM);
    return false;
  }
  const int failed = ChangeModeAt(dir.get(), leaf, [&](const Entry& entry, unsigned& new_mode) {
    if (entry.kind != expected) return expected == EntryKind::kFolder ? ENOTDIR : EINVAL;
    new_mode = add ? (entry.mode | mode) : mode;
    return 0;
  });
  if (failed != 0) error = Errno(failed);
  return failed == 0;
}

}  // namespace

bool Inspect(const std::string& path, Entry& entry, std::error_code& error) {
  std::string leaf;
  std::error_code walk_error;
  ScopedFd dir = OpenParent(path, leaf, walk_error);
  if (!dir.valid()) {
    if (walk_error == std::errc::no_such_file_or_directory ||
        walk_error == std::errc::not_a_directory) {
      entry = Entry{};
      return true;
    }
    error = walk_error;
    return false;
  }
  struct stat st {};
  if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      entry = Entry{};
      return true;
    }
    error = Errno(errno);
    return false;
  }
  entry = Describe(st);
  return true;
}

bool CreateFolders(const std::string& path, bool& created, std::error_code& error) {
  bool made = false;
  ScopedFd dir = OpenFolder(path, true, made, error);
  if (made) created = true;
  return dir.valid();
}

bool CreateEmptyFile(const std::string& path, CreateMode mode, std::error_code& error) {
  std::string leaf;
  ScopedFd dir = OpenParent(path, leaf, error);
  if (!dir.valid()) return false;
  const ScopedFolderOwner as_owner(dir.get());
  if (!as_owner.ok()) {
    error = Errno(EPERM);
    return false;
  }
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (mode == CreateMode::kExclusive) flags |= O_EXCL;
  ScopedFd file(RetryOnEintr([&] { return openat(dir.get(), leaf.c_str(), flags, 0666); }));
  if (!file.valid()) {
    error = Errno(errno);
    return false;
  }
  struct stat st {};
  if (fstat(file.get(), &st) != 0) {
    error = Errno(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = Errno(EINVAL);
    return false;
  }
  if (st.st_size == 0) return true;
  if (st.st_nlink != 1) {
    error = Errno(EMLINK);
    return false;
  }
  if (RetryOnEintr([&] { return ftruncate(file.get(), 0); }) != 0) {
    error = Errno(errno);
    return false;
  }
  return true;
}

bool SetFolderMode(const std::string& path, unsigned mode, std::error_code& error) {
  return ChangeMode(path, EntryKind::kFolder, mode, false, error);
}

bool AddFileModeBits(const std::string& path, unsigned bits, std::error_code& error) {
  return ChangeMode(path, EntryKind::kFile, bits, true, error);
}

bool IsSafeToOpenByName(const std::string& path, std::string& reason) {
  std::string leaf;
  std::error_code error;
  ScopedFd dir = OpenParent(path, leaf, error);
  if (!dir.valid()) {
    // A folder that cannot be reached cannot be written through either; only a
    // link of another user on the way is a danger.
    if (error == std::errc::operation_not_permitted ||
        error == std::errc::too_many_symbolic_link_levels) {
      reason = "a link owned by another user lies on the way to " + path;
      return false;
    }
    return true;
  }
  struct stat st {};
  if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (S_ISLNK(st.st_mode)) {
    reason = path + " is a link";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = path + " is not a regular file";
    return false;
  }
  if (st.st_nlink != 1) {
    reason = path + " has more than one name";
    return false;
  }
  return true;
}

int ChangeModeOfDescriptor(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) == 0) return 0;
  if (errno != EBADF) return errno;
  char by_descriptor[32];
  std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", fd);
  return ::chmod(by_descriptor, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int ChangeModeAt(int folder, const std::string& name, const ModeDecision& decide,
                 const std::optional<EntryIdentity>& expected) {
  const ScopedFd target(RetryOnEintr(
      [&] { return openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  if (!target.valid()) return errno;
  struct stat st {};
  if (fstat(target.get(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (expected && (st.st_dev != expected->device || st.st_ino != expected->inode)) return ENOENT;
  unsigned mode = 0;
  if (const int refused = decide(Describe(st), mode); refused != 0) return refused;
  if (!S_ISDIR(st.st_mode) && st.st_nlink != 1) return EMLINK;
  return ChangeModeOfDescriptor(target.get(), mode & 07777);
}

int ReadLinkAt(int folder, const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return errno;
    if (static_cast<size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(length));
      return 0;
    }
    if (buffer.size() >= 65536) return ENAMETOOLONG;
    buffer.resize(buffer.size() * 2);
  }
}

ScopedFd OpenFolder(const std::string& path, std::error_code& error) {
  bool created = false;
  return OpenFolder(path, false, created, error);
}

EntryKind KindOfMode(unsigned mode) {
  if (S_ISLNK(mode)) return EntryKind::kLink;
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

bool IsTrustedOwner(unsigned owner) { return owner == 0 || owner == geteuid(); }

bool SplitLast(const std::string& path, std::string& parent, std::string& leaf) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return false;
  std::string folder = slash == std::string::npos ? "." : trimmed.substr(0, slash);
  // "a//b" leaves "a/" once the name is cut off.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  parent = folder.empty() ? "/" : folder;
  leaf = std::move(name);
  return true;
}

ScopedFd OpenParent(const std::string& path, std::string& leaf, std::error_code& error) {
  std::string parent;
  if (!SplitLast(path, parent, leaf)) {
    error = Errno(EINVAL);
    return ScopedFd();
  }
  bool created = false;
  return OpenFolder(parent, false, created, error);
}

ScopedFolderOwner::ScopedFolderOwner(int folder) {
  struct stat st {};
  if (fstat(folder, &st) != 0) return;
  if (geteuid() == 0 && st.st_uid != 0) {
    as_owner_.emplace(st.st_uid, st.st_gid);
    if (!as_owner_->switched()) return;
  }
  ok_ = true;
}

}  // namespace Quoventa::Platform::NoFollowFiles
