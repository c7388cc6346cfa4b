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

// The user the kernel shows for ids it cannot map, "nobody" on most systems:
// the owner of a link that no one user alone could have placed.
unsigned OverflowUser() {
  static const unsigned user = [] {
    unsigned value = 65534;
    if (FILE* file = std::fopen("/proc/sys/kernel/overflowuid", "re")) {
      if (std::fscanf(file, "%u", &value) != 1) value = 65534;
      std::fclose(file);
    }
    return value;
  }();
  return user;
}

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

// Shows `rule` the folder open at `folder`: 0 or an errno value.
int PassFolder(int folder, LinkRule& rule) {
  struct stat st {};
  if (fstat(folder, &st) != 0) return errno;
  rule.Pass(EntryOf(st));
  return 0;
}

// Where a walk stops.
enum class Until {
  kEnd,           // in the folder the whole path names
  kLast,          // in the folder that holds the last entry, which is not followed
  kLastFollowed,  // the same, but a link at the end is followed by the rule
};

// A walk of one path, one component at a time, following only the links the
// rule allows and creating missing folders when asked to.
class Walk {
 public:
  explicit Walk(bool create) : create_(create) {}

  // Walks `path` from "/" or the working folder. On success folder() is the
  // folder reached (an O_PATH descriptor) and leaf() the name where the walk
  // stopped ("." for kEnd, or a path without a last name of its own). 0 or an
  // errno value.
  int Run(const std::string& path, Until until) {
    const bool absolute = !path.empty() && path.front() == '/';
    dir_ = OpenStart(absolute);
    if (!dir_.valid()) return errno;
    // Links below the working folder lie in it and in every folder above it.
    if (const int failed = absolute ? PassFolder(dir_.get(), rule_) : rule_.PassFrom(dir_.get())) {
      return failed;
    }
    parts_ = Components(path);
    while (!parts_.empty()) {
      if (until != Until::kEnd && parts_.size() == 1) {
        struct stat st {};
        if (until == Until::kLast || fstatat(dir_.get(), parts_.front().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
          leaf_ = parts_.front();
          return 0;
        }
      }
      const std::string name = parts_.front();
      parts_.pop_front();
      if (const int failed = Step(name)) return failed;
    }
    leaf_ = ".";
    return 0;
  }

  ScopedFd& folder() { return dir_; }
  const std::string& leaf() const { return leaf_; }
  bool created() const { return created_; }

 private:
  // Enters the folder `name` of the one the walk is in, or follows the link
  // `name` there.
  int Step(const std::string& name) {
    struct stat st {};
    if (fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !create_) return errno;
      const ScopedFolderOwner as_owner(dir_.get());
      if (!as_owner.ok()) return EPERM;
      if (mkdirat(dir_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      created_ = true;
      if (fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    }
    if (S_ISLNK(st.st_mode)) return Follow(name, EntryOf(st));
    ScopedFd next(RetryOnEintr([&] {
      return openat(dir_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!next.valid()) return errno;
    if (const int failed = PassFolder(next.get(), rule_)) return failed;
    dir_ = std::move(next);
    return 0;
  }

  int Follow(const std::string& name, const Entry& link) {
    if (!rule_.MayFollow(link)) return EPERM;
    if (++links_followed_ > kMaxLinksFollowed) return ELOOP;
    std::string text;
    if (const int failed = ReadLinkAt(dir_.get(), name, text); failed != 0) return failed;
    std::deque<std::string> resolved = Components(text);
    parts_.insert(parts_.begin(), resolved.begin(), resolved.end());
    if (!text.empty() && text.front() == '/') {
      dir_ = OpenStart(true);
      if (!dir_.valid()) return errno;
      return PassFolder(dir_.get(), rule_);
    }
    return 0;
  }

  const bool create_;
  ScopedFd dir_;
  std::deque<std::string> parts_;
  LinkRule rule_{static_cast<unsigned>(geteuid())};
  int links_followed_ = 0;
  bool created_ = false;
  std::string leaf_;
};

// Opens the folder `path`, following only the links the rule allows and
// creating missing folders when `create` is set. Sets `created` when it made
// one.
ScopedFd OpenFolder(const std::string& path, bool create, bool& created, std::error_code& error) {
  Walk walk(create);
  const int failed = walk.Run(path, Until::kEnd);
  if (walk.created()) created = true;
  if (failed != 0) {
    error = Errno(failed);
    return ScopedFd();
  }
  // The folder reached, itself, opened for reading: "." is the very folder.
  ScopedFd folder(RetryOnEintr(
      [&] { return openat(walk.folder().get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder.valid()) error = Errno(errno);
  return folder;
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
  entry = EntryOf(st);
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
      reason = "a link that another user may have placed lies on the way to " + path;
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
  if (const int refused = decide(EntryOf(st), mode); refused != 0) return refused;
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

ScopedFd ReachParent(const std::string& path, bool follow_last, std::string& leaf,
                     std::error_code& error) {
  std::string parent;
  std::string name;
  if (!SplitLast(path, parent, name)) {
    error = Errno(EINVAL);
    return ScopedFd();
  }
  Walk walk(false);
  if (const int failed = walk.Run(path, follow_last ? Until::kLastFollowed : Until::kLast);
      failed != 0) {
    error = Errno(failed);
    return ScopedFd();
  }
  leaf = walk.leaf();
  return std::move(walk.folder());
}

Entry EntryOf(const struct stat& status) {
  Entry entry;
  entry.kind = KindOfMode(status.st_mode);
  entry.mode = status.st_mode & 07777;
  entry.link_count = static_cast<unsigned>(status.st_nlink);
  entry.owner = status.st_uid;
  return entry;
}

OpenTo WhoElseMayChange(const Entry& entry, unsigned user, bool sticky_closes) {
  if (entry.owner != 0 && entry.owner != user) return OpenTo::kItsOwner;
  if (entry.kind == EntryKind::kLink) return OpenTo::kNone;
  if (sticky_closes && entry.kind == EntryKind::kFolder && (entry.mode & S_ISVTX) != 0) {
    return OpenTo::kNone;
  }
  if ((entry.mode & S_IWOTH) != 0) return OpenTo::kEveryUser;
  if ((entry.mode & S_IWGRP) != 0) return OpenTo::kItsGroup;
  return OpenTo::kNone;
}

void LinkRule::Pass(const Entry& folder) {
  if (closed_ && WhoElseMayChange(folder, user_, true) != OpenTo::kNone) {
    closed_ = false;
    opened_by_ = folder.owner;
  }
}

int LinkRule::PassFrom(int folder) {
  constexpr int kMaxDepth = 1 << 16;
  ScopedFd at(RetryOnEintr([&] { return openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    struct stat here {};
    if (!at.valid() || fstat(at.get(), &here) != 0) return errno;
    Pass(EntryOf(here));
    ScopedFd up(RetryOnEintr([&] { return openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    struct stat above {};
    if (!up.valid() || fstat(up.get(), &above) != 0) return errno;
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return 0;  // "/"
    at = std::move(up);
  }
  return ELOOP;
}

bool LinkRule::MayFollow(const Entry& link) const {
  return link.kind == EntryKind::kLink && !OtherPlacer(link);
}

std::optional<unsigned> LinkRule::OtherPlacer(const Entry& link) const {
  if (link.owner != 0 && link.owner != user_) return link.owner;
  if (closed_) return std::nullopt;
  if (opened_by_ != 0 && opened_by_ != user_) return opened_by_;
  return OverflowUser();
}

namespace {

// The link `name` of the folder open at `folder` itself (O_PATH | O_NOFOLLOW),
// with its status in `st`; an invalid descriptor with `error` set (EINVAL:
// not a link) otherwise.
ScopedFd OpenLink(int folder, const std::string& name, struct stat& st, int& error) {
  ScopedFd link(RetryOnEintr(
      [&] { return openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  if (!link.valid() || fstat(link.get(), &st) != 0) {
    error = errno;
    return ScopedFd();
  }
  if (!S_ISLNK(st.st_mode)) {
    error = EINVAL;
    return ScopedFd();
  }
  return link;
}

}  // namespace

int ReadLinkForCopy(int folder, const std::string& name, const LinkRule& rule, LinkCopy& link) {
  struct stat st {};
  int failed = 0;
  const ScopedFd at = OpenLink(folder, name, st, failed);
  if (!at.valid()) return failed;
  LinkCopy read;
  if (const int failed = ReadLinkAt(at.get(), "", read.target); failed != 0) return failed;
  read.owner = rule.OtherPlacer(EntryOf(st));
  link = std::move(read);
  return 0;
}

int GiveLinkAt(int folder, const std::string& name, unsigned owner) {
  struct stat st {};
  int failed = 0;
  const ScopedFd at = OpenLink(folder, name, st, failed);
  if (!at.valid()) return failed;
  if (fchownat(at.get(), "", static_cast<uid_t>(owner), static_cast<gid_t>(-1),
               AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  return 0;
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
