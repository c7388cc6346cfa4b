// Tree walks on Linux: the top reached by the no-follow walk, then openat,
// fstatat, unlinkat and mode changes through O_PATH descriptors.
#include "platform/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "platform/no_follow_files.h"
#include "platform/regular_files.h"
#include "platform/test_pause.h"

namespace Quoventa::Platform::TreeWalk {
namespace {

// Folders one walk holds open at once, however deep the tree: well below any
// descriptor limit, and enough that a walk seldom reopens one.
constexpr size_t kMaxOpenFolders = 64;

std::error_code Errno(int value) { return std::error_code(value, std::generic_category()); }

// Never throws: when even the path cannot be copied, the failure keeps its
// error with an empty path.
bool Fail(Failure& failure, std::error_code error, const std::string& path) noexcept {
  failure.error = error;
  try {
    failure.path = path;
  } catch (const std::bad_alloc&) {
    failure.path.clear();
  }
  return false;
}

bool Fail(Failure& failure, int value, const std::string& path) noexcept {
  return Fail(failure, Errno(value), path);
}

// Runs `body`, which returns true, or false with `failure` set. Memory that
// runs out on the way is a failure too: ENOMEM with `path` as it is then.
template <typename Body>
bool FailingWithoutMemory(Failure& failure, const std::string& path, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(failure, ENOMEM, path);
  }
}

TestPause& PausePoint() {
  static TestPause pause;
  return pause;
}

void Pause(const std::string& path) { PausePoint().At(path); }

EntryType TypeOf(mode_t mode) {
  if (S_ISLNK(mode)) return EntryType::kLink;
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISDIR(mode)) return EntryType::kFolder;
  return EntryType::kOther;
}

// Adds `name` to the path `folder` in place.
void Append(std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += name;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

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
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    error = errno;
    ::close(copy);
    return false;
  }
  ::rewinddir(dir.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  error = errno;
  return error == 0;
}

namespace {

// A folder below the top: opened relative to its parent, never through a link.
ScopedFd OpenSubFolder(int parent, const std::string& name) {
  return ScopedFd(RetryOnEintr([&] {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
}

// The folder that holds the top of a walk, reached once by the no-follow walk
// and held open, and the top's name in it. A top without a name of its own
// ("/", ".", a path ending in "..") is that folder itself, named "." in it.
struct Top {
  ScopedFd parent;
  std::string name;
};

// 0 or an errno value.
int ReachTop(const std::string& path, Top& top) {
  // As the system answers for an empty path; the no-follow walk would take it
  // for the working folder.
  if (path.empty()) return ENOENT;
  std::error_code error;
  top.parent = NoFollowFiles::OpenParent(path, top.name, error);
  if (top.parent.valid()) return 0;
  if (error != std::errc::invalid_argument) return error.value();
  top.parent = NoFollowFiles::OpenFolder(path, error);
  top.name = ".";
  return top.parent.valid() ? 0 : error.value();
}

// The folders from the top of a walk down to the one it is in, and the path of
// the entry the walk is at in one buffer that grows and shrinks with the
// depth. Only the deepest `maxOpen` hold a descriptor: a shallower folder is
// reopened on the way back up as ".." of the folder below it, and taken only
// when it is the very folder recorded on the way down (device and inode), so a
// folder another user moved meanwhile is never taken for it.
class FolderChain {
 public:
  FolderChain(const std::string& top, size_t maxOpen) : path_(top), max_open_(maxOpen) {}

  // The path of the entry last set, or of the folder last left.
  const std::string& path() const { return path_; }
  size_t depth() const { return levels_.size(); }
  // The deepest folder, always open.
  int fd() const { return levels_.back().fd.get(); }
  // The deepest folder's device and inode.
  NoFollowFiles::EntryIdentity identity() const {
    return {levels_.back().device, levels_.back().inode};
  }

  // path() becomes that of the entry `name` of the deepest folder.
  void SetEntry(const std::string& name) {
    path_.resize(levels_.back().path_length);
    Append(path_, name);
  }

  // Makes the folder open at `folder`, whose path is path(), the deepest. 0 or
  // an errno value.
  int Enter(ScopedFd folder) {
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return errno;
    levels_.push_back({path_.size(), st.st_dev, st.st_ino, std::move(folder)});
    if (levels_.size() - first_open_ > max_open_) levels_[first_open_++].fd.reset();
    return 0;
  }

  // Leaves the deepest folder: path() is then that folder's, and its parent,
  // reopened when its descriptor was closed, the deepest. 0 or an errno value;
  // on failure path() is the parent's.
  int Leave() {
    const Level left = std::move(levels_.back());
    levels_.pop_back();
    path_.resize(left.path_length);
    if (levels_.empty()) return 0;
    Level& parent = levels_.back();
    if (parent.fd.valid()) return 0;
    ScopedFd fd(RetryOnEintr([&] {
      return ::openat(left.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    struct stat st {};
    int error = 0;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
      error = errno;
    } else if (st.st_dev != parent.device || st.st_ino != parent.inode) {
      error = ENOENT;
    }
    if (error != 0) {
      path_.resize(parent.path_length);
      return error;
    }
    parent.fd = std::move(fd);
    first_open_ = levels_.size() - 1;
    return 0;
  }

 private:
  struct Level {
    size_t path_length;  // of this folder's path in path_
    dev_t device;
    ino_t inode;
    ScopedFd fd;  // open for the deepest max_open_ levels only
  };

  std::vector<Level> levels_;
  size_t first_open_ = 0;  // levels from here down hold their descriptor
  std::string path_;
  size_t max_open_;
};

// A FolderChain whose folders each keep their listing and how far the walk has
// come in it, so memory grows with the depth (and the listings).
class FolderStack {
 public:
  explicit FolderStack(const std::string& top, size_t maxOpen = kMaxOpenFolders)
      : chain_(top, maxOpen) {}

  // As FolderChain's.
  const std::string& path() const { return chain_.path(); }
  size_t depth() const { return chain_.depth(); }
  int fd() const { return chain_.fd(); }
  // The name last given by Next() in the deepest folder.
  const std::string& name() const {
    const Listing& listing = listings_.back();
    return listing.names[listing.next - 1];
  }

  // Makes the folder open at `folder`, whose path is path(), the deepest and
  // reads its listing. 0 or an errno value.
  int Enter(ScopedFd folder) {
    Listing listing;
    int error = 0;
    if (!ReadNames(folder.get(), listing.names, error)) return error;
    listings_.push_back(std::move(listing));
    const int failed = chain_.Enter(std::move(folder));
    if (failed != 0) listings_.pop_back();
    return failed;
  }

  // Moves on to the next entry of the deepest folder, path() then ending in
  // its name; false when that folder has no more.
  bool Next() {
    Listing& listing = listings_.back();
    if (listing.next == listing.names.size()) return false;
    chain_.SetEntry(listing.names[listing.next++]);
    return true;
  }

  // As FolderChain's.
  int Leave() {
    listings_.pop_back();
    return chain_.Leave();
  }

 private:
  struct Listing {
    std::vector<std::string> names;
    size_t next = 0;  // index of the next name to visit
  };

  FolderChain chain_;
  std::vector<Listing> listings_;
};

}  // namespace

// ---- Walk -----------------------------------------------------------------------

std::error_code Entry::ChangeMode(ModeChange change, unsigned bits) const {
  const int error = NoFollowFiles::ChangeModeAt(
      folder_, *name_,
      [&](const NoFollowFiles::Entry& entry, unsigned& mode) {
        mode = change == ModeChange::kAdd ? (entry.mode | bits) : bits;
        return 0;
      },
      NoFollowFiles::EntryIdentity{device_, inode_});
  return error == 0 ? std::error_code() : Errno(error);
}

class Walker {
 public:
  Walker(const Visit& visit, Failure& failure) : visit_(visit), failure_(failure) {}

  bool VisitTop(const std::string& top, bool includeTop) {
    Top at;
    if (const int error = ReachTop(top, at)) return Fail(failure_, error, top);
    struct stat st {};
    if (::fstatat(at.parent.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(failure_, errno, top);
    if (S_ISLNK(st.st_mode)) return Fail(failure_, ELOOP, top);
    Pause(top);
    if (includeTop) {
      if (!Handle(Entry(at.parent.get(), at.name, top, TypeOf(st.st_mode), st.st_dev, st.st_ino)))
        return false;
      if (!S_ISDIR(st.st_mode)) return true;
    } else if (!S_ISDIR(st.st_mode)) {
      return Fail(failure_, ENOTDIR, top);
    }
    ScopedFd folder = OpenSubFolder(at.parent.get(), at.name);
    if (!folder.valid()) return Fail(failure_, errno, top);
    at.parent.reset();
    return VisitBelow(std::move(folder), top);
  }

 private:
  bool Handle(const Entry& entry) {
    const std::error_code error = visit_(entry);
    return !error || Fail(failure_, error, entry.path());
  }

  bool VisitBelow(ScopedFd top, const std::string& path) {
    FolderStack stack(path);
    if (const int error = stack.Enter(std::move(top))) return Fail(failure_, error, path);
    while (stack.depth() > 0) {
      if (!stack.Next()) {
        if (const int error = stack.Leave()) return Fail(failure_, error, stack.path());
        continue;
      }
      const std::string& name = stack.name();
      struct stat st {};
      if (::fstatat(stack.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(failure_, errno, stack.path());
      Pause(stack.path());
      if (!Handle(Entry(stack.fd(), name, stack.path(), TypeOf(st.st_mode), st.st_dev, st.st_ino)))
        return false;
      if (!S_ISDIR(st.st_mode)) continue;
      ScopedFd child = OpenSubFolder(stack.fd(), name);
      if (!child.valid()) return Fail(failure_, errno, stack.path());
      if (const int error = stack.Enter(std::move(child))) return Fail(failure_, error, stack.path());
    }
    return true;
  }

  const Visit& visit_;
  Failure& failure_;
};

bool Walk(const std::string& top, bool includeTop, const Visit& visit, Failure& failure) {
  return FailingWithoutMemory(failure, top,
                              [&] { return Walker(visit, failure).VisitTop(top, includeTop); });
}

// ---- Removal ----------------------------------------------------------------------

namespace {

// Removes what lies in the folder open at `folder` (path `path`), which
// itself stays. With `keepOthers`, entries directly in it that are neither
// regular files, links nor folders stay.
bool Empty(ScopedFd folder, const std::string& path, bool keepOthers, std::uintmax_t& removed,
           Failure& failure) {
  FolderStack stack(path);
  if (const int error = stack.Enter(std::move(folder))) return Fail(failure, error, path);
  for (;;) {
    if (!stack.Next()) {
      if (stack.depth() == 1) return true;
      if (const int error = stack.Leave()) return Fail(failure, error, stack.path());
      // The folder just emptied, removed from the folder that holds it.
      if (::unlinkat(stack.fd(), stack.name().c_str(), AT_REMOVEDIR) == 0) {
        ++removed;
      } else if (errno != ENOENT) {
        return Fail(failure, errno, stack.path());
      }
      continue;
    }
    const std::string& name = stack.name();
    struct stat st {};
    if (::fstatat(stack.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // already gone: what the removal wants
      return Fail(failure, errno, stack.path());
    }
    const EntryType type = TypeOf(st.st_mode);
    if (keepOthers && stack.depth() == 1 && type == EntryType::kOther) continue;
    Pause(stack.path());
    if (type == EntryType::kFolder) {
      ScopedFd child = OpenSubFolder(stack.fd(), name);
      if (!child.valid()) return Fail(failure, errno, stack.path());
      if (const int error = stack.Enter(std::move(child))) return Fail(failure, error, stack.path());
      continue;
    }
    if (::unlinkat(stack.fd(), name.c_str(), 0) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      return Fail(failure, errno, stack.path());
    }
  }
}

// Removes the entry `name` of the folder open at `parent` (the entry's path
// `path`) and, when it is a folder, everything below it. Nothing there: true.
bool RemoveEntryTree(int parent, const std::string& name, const std::string& path,
                     std::uintmax_t& removed, Failure& failure) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? true : Fail(failure, errno, path);
  }
  Pause(path);
  int flags = 0;
  if (S_ISDIR(st.st_mode)) {
    ScopedFd folder = OpenSubFolder(parent, name);
    if (!folder.valid()) return Fail(failure, errno, path);
    if (!Empty(std::move(folder), path, false, removed, failure)) return false;
    flags = AT_REMOVEDIR;
  }
  if (::unlinkat(parent, name.c_str(), flags) != 0) return Fail(failure, errno, path);
  ++removed;
  return true;
}

}  // namespace

bool RemoveTree(const std::string& path, std::uintmax_t& removed, Failure& failure) {
  removed = 0;
  return FailingWithoutMemory(failure, path, [&] {
    Top top;
    if (const int error = ReachTop(path, top)) {
      return error == ENOENT ? true : Fail(failure, error, path);
    }
    if (top.name == ".") return Fail(failure, EINVAL, path);
    return RemoveEntryTree(top.parent.get(), top.name, path, removed, failure);
  });
}

bool RemoveTree(const HeldFolder& folder, const std::string& name, std::uintmax_t& removed,
                Failure& failure) {
  removed = 0;
  std::string path;  // empty as long as it could not be made
  return FailingWithoutMemory(failure, path, [&] {
    path = folder.PathOf(name);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return Fail(failure, EINVAL, path);
    }
    return RemoveEntryTree(folder.fd(), name, path, removed, failure);
  });
}

bool RemoveContents(const std::string& path, Failure& failure) {
  return FailingWithoutMemory(failure, path, [&] {
    if (path.empty()) return Fail(failure, ENOENT, path);
    std::error_code error;
    ScopedFd folder = NoFollowFiles::OpenFolder(path, error);
    if (!folder.valid()) return Fail(failure, error.value(), path);
    std::uintmax_t removed = 0;
    return Empty(std::move(folder), path, true, removed, failure);
  });
}

// ---- Reading a source folder ----------------------------------------------------------

namespace {

// The regular file `name` of the folder open at `folder` (the file's path
// `path`), opened for reading: see CopyEntry::OpenFile.
ScopedFd OpenFileIn(int folder, const std::string& name, const std::string& path, unsigned& mode,
                    Failure& failure) {
  struct stat st {};
  std::error_code error;
  ScopedFd file = OpenRegularFileAt(folder, name, O_RDONLY, 0, st, error);
  if (!file.valid()) {
    Fail(failure, error, path);
    return file;
  }
  mode = st.st_mode & 07777;
  return file;
}

// Another descriptor of the folder open at `fd`, for a HeldFolder while the
// walk keeps its own.
ScopedFd Duplicate(int fd) { return ScopedFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

}  // namespace

// ---- Copy walk ------------------------------------------------------------------------

ScopedFd CopyEntry::OpenFile(unsigned& mode, Failure& failure) const {
  return OpenFileIn(folder_, *name_, *path_, mode, failure);
}

bool CopyEntry::ReadLink(NoFollowFiles::LinkCopy& link, Failure& failure) const {
  return FailingWithoutMemory(failure, *path_, [&] {
    const int failed = NoFollowFiles::ReadLinkForCopy(folder_, *name_, *rule_, link);
    return failed == 0 || Fail(failure, failed, *path_);
  });
}

// The source tree in a FolderStack, the destination in a FolderChain, each
// with half the folders a walk may hold open, kept at the same depth; the
// destination folder of the level the walk is at is also held as a
// HeldFolder, on another descriptor, for the visits. For each level the walk
// keeps the link rule as it stands for the source folder there, and the path
// of the destination folder, shared with the one above it; and it knows every
// destination folder it has entered, so that it never enters one of them as a
// source folder, wherever another user has moved it.
class CopyWalker {
 public:
  CopyWalker(const std::string& source, HeldFolder destination, const CopyVisit& visit,
             const CopyFailed& failed, Failure& failure)
      : sources_(source, kMaxOpenFolders / 2),
        destinations_(destination.path(), kMaxOpenFolders / 2),
        into_(std::move(destination)),
        visit_(visit),
        failed_(failed),
        failure_(failure) {}

  bool Run(const std::string& source) {
    if (source.empty()) return Fail(failure_, ENOENT, source);
    std::error_code error;
    ScopedFd top = NoFollowFiles::OpenFolder(source, error);
    if (!top.valid()) return Fail(failure_, error.value(), source);
    NoFollowFiles::LinkRule rule(static_cast<unsigned>(::geteuid()));
    if (const int failed = rule.PassFrom(top.get())) return Fail(failure_, failed, source);
    if (const int failed = sources_.Enter(std::move(top))) return Fail(failure_, failed, source);
    rules_.push_back(rule);
    ScopedFd held = Duplicate(into_.fd());
    if (!held.valid()) return Fail(failure_, errno, into_.path());
    if (const int failed = destinations_.Enter(std::move(held))) {
      return Fail(failure_, failed, into_.path());
    }
    Entered(into_.held_path());
    for (;;) {
      if (sources_.Next()) {
        destinations_.SetEntry(sources_.name());
        VisitEntry();
      } else if (sources_.depth() == 1) {
        return true;
      } else if (!Leave()) {
        return false;
      }
    }
  }

 private:
  void Missed(int error, const std::string& path) {
    Failure missed;
    Fail(missed, error, path);
    failed_(missed);
  }

  // The destination folder just entered, whose path is `path`.
  void Entered(HeldPath path) {
    const NoFollowFiles::EntryIdentity at = destinations_.identity();
    written_.insert({at.device, at.inode});
    into_paths_.push_back(std::move(path));
  }

  // Whether the folder described by `st` is one of the copy's own: another
  // user moved it into the source during the copy. Copying it would read what
  // the copy writes, for ever when it holds the level the walk is at.
  bool IsWritten(const struct stat& st) const {
    return written_.count({st.st_dev, st.st_ino}) != 0;
  }

  void VisitEntry() {
    const std::string& name = sources_.name();
    struct stat st {};
    if (::fstatat(sources_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Missed(errno, sources_.path());
    }
    Pause(sources_.path());
    const EntryType type = TypeOf(st.st_mode);
    if (type == EntryType::kFolder && IsWritten(st)) return Missed(EINVAL, sources_.path());
    HeldFolder made;
    visit_(CopyEntry(sources_.fd(), name, type, sources_.path(), destinations_.path(), into_,
                     rules_.back()),
           made);
    if (type != EntryType::kFolder || !made.valid()) return;
    ScopedFd child = OpenSubFolder(sources_.fd(), name);
    struct stat opened {};
    if (!child.valid() || ::fstat(child.get(), &opened) != 0) return Missed(errno, sources_.path());
    // Checked again on the folder opened: it may have been swapped in since.
    if (IsWritten(opened)) return Missed(EINVAL, sources_.path());
    ScopedFd held = Duplicate(made.fd());
    if (!held.valid()) return Missed(errno, destinations_.path());
    if (const int failed = sources_.Enter(std::move(child))) return Missed(failed, sources_.path());
    if (const int failed = destinations_.Enter(std::move(held))) {
      // The source folder just entered is left again; its parent is still open.
      static_cast<void>(sources_.Leave());
      return Missed(failed, destinations_.path());
    }
    rules_.push_back(rules_.back());
    rules_.back().Pass(NoFollowFiles::EntryOf(opened));
    Entered(made.held_path());
    into_ = std::move(made);
  }

  // Goes back up one level in both trees.
  bool Leave() {
    into_ = HeldFolder();  // closed first: reopening a parent may need its descriptor
    rules_.pop_back();
    into_paths_.pop_back();
    if (const int failed = sources_.Leave()) return Fail(failure_, failed, sources_.path());
    if (const int failed = destinations_.Leave()) {
      return Fail(failure_, failed, destinations_.path());
    }
    ScopedFd held = Duplicate(destinations_.fd());
    const int error = errno;
    if (!held.valid()) return Fail(failure_, error, into_paths_.back().Text());
    return into_.Adopt(std::move(held), into_paths_.back());
  }

  FolderStack sources_;
  FolderChain destinations_;
  HeldFolder into_;
  std::vector<NoFollowFiles::LinkRule> rules_;  // one for each source level
  std::vector<HeldPath> into_paths_;            // one for each destination level
  std::set<std::pair<unsigned long long, unsigned long long>> written_;  // device, inode
  const CopyVisit& visit_;
  const CopyFailed& failed_;
  Failure& failure_;
};

bool CopyWalk(const std::string& source, HeldFolder destination, const CopyVisit& visit,
              const CopyFailed& failed, Failure& failure) {
  return FailingWithoutMemory(failure, source, [&] {
    return CopyWalker(source, std::move(destination), visit, failed, failure).Run(source);
  });
}

bool SetPauseHookForTesting(std::function<void(const std::string& path)> pause) {
  return PausePoint().Install(std::move(pause));
}

}  // namespace Quoventa::Platform::TreeWalk
