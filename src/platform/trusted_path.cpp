// The trusted-path rule on Linux: openat(O_PATH | O_NOFOLLOW) from "/" and
// fstat on every descriptor, down to the last entry of a bundle's Contents.
#include "platform/trusted_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <vector>

#include "platform/no_follow_files.h"
#include "platform/tree_walk.h"

namespace Quoventa::Platform::TrustedPath {

namespace {

// The kernel's own limit on links met in one lookup.
constexpr int kMaxLinksFollowed = 40;
// Folders under Contents, as deep as a seal may go.
constexpr int kMaxBundleDepth = 64;
constexpr char kContents[] = "Contents";

// Where an entry lies: only a folder the walk passes through may be writable
// by all, and only with the sticky bit.
enum class Place { kOnTheWay, kTarget };

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What lets somebody other than root and `user` change the entry `shown`
// whose status is `st` (NoFollowFiles::WhoElseMayChange, the rule the
// no-follow walk follows links by); empty when nothing does.
std::string Breach(const std::string& shown, const struct stat& st, UserId user, Place place) {
  const std::string mode = " (mode " + OctalMode(st.st_mode) + ")";
  switch (NoFollowFiles::WhoElseMayChange(NoFollowFiles::EntryOf(st), user,
                                          place == Place::kOnTheWay)) {
    case NoFollowFiles::OpenTo::kNone:
      return "";
    case NoFollowFiles::OpenTo::kItsOwner:
      return shown + ": owned by user id " + std::to_string(st.st_uid) +
             ", neither root nor user id " + std::to_string(user);
    case NoFollowFiles::OpenTo::kItsGroup:
      return shown + ": writable by its group" + mode;
    case NoFollowFiles::OpenTo::kEveryUser:
      return shown + ": writable by every user" + mode;
  }
  return shown + ": open to other users" + mode;
}

bool Refuse(Refusal& refusal, int error_number, std::string reason) {
  refusal.error_number = error_number;
  refusal.reason = std::move(reason);
  return false;
}

bool RefuseErrno(Refusal& refusal, const std::string& shown, int error_number) {
  return Refuse(refusal, error_number, ErrnoMessage(shown, error_number));
}

// The names of `path`, "" and "." left out, ".." kept.
std::deque<std::string> NamesOf(const std::string& path) {
  std::deque<std::string> names;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (name == "..") {
    const size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  }
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// An entry the walk holds: an O_PATH descriptor, its status and its path as
// walked (for messages only).
struct Held {
  ScopedFd fd;
  struct stat st {};
  std::string shown;
};

bool HoldAt(int dirfd, const std::string& name, const std::string& shown, Held& held,
            Refusal& refusal) {
  ScopedFd fd(
      RetryOnEintr([&] { return ::openat(dirfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  if (!fd.valid()) return RefuseErrno(refusal, shown, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return RefuseErrno(refusal, shown, errno);
  held.fd = std::move(fd);
  held.st = st;
  held.shown = shown;
  return true;
}

bool ReadLink(const Held& link, std::string& target, Refusal& refusal) {
  // An empty name reads the link the O_PATH descriptor itself stands for.
  const int failed = NoFollowFiles::ReadLinkAt(link.fd.get(), "", target);
  return failed == 0 || RefuseErrno(refusal, link.shown, failed);
}

// Walks `path` by the rule up to its last entry, which is held in `last`
// unjudged: the caller judges its kind first, then the rule.
bool Walk(const std::string& path, UserId user, Held& last, Refusal& refusal) {
  if (path.empty()) return RefuseErrno(refusal, "empty path", ENOENT);
  std::string absolute = path;
  if (absolute.front() != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      return RefuseErrno(refusal, "working folder", errno);
    }
    absolute = std::string(cwd.data()) + "/" + path;
  }
  std::deque<std::string> rest = NamesOf(absolute);
  Held at;
  if (!HoldAt(AT_FDCWD, "/", "/", at, refusal)) return false;
  NoFollowFiles::LinkRule links_rule(user);
  int links = 0;
  while (!rest.empty()) {
    if (!S_ISDIR(at.st.st_mode)) return RefuseErrno(refusal, at.shown, ENOTDIR);
    const std::string breach = Breach(at.shown, at.st, user, Place::kOnTheWay);
    if (!breach.empty()) return Refuse(refusal, 0, breach);
    links_rule.Pass(NoFollowFiles::EntryOf(at.st));
    const std::string name = rest.front();
    rest.pop_front();
    Held next;
    if (!HoldAt(at.fd.get(), name, Joined(at.shown, name), next, refusal)) return false;
    if (!S_ISLNK(next.st.st_mode)) {
      at = std::move(next);
      continue;
    }
    if (!links_rule.MayFollow(NoFollowFiles::EntryOf(next.st))) {
      return Refuse(refusal, 0, Breach(next.shown, next.st, user, Place::kOnTheWay));
    }
    if (++links > kMaxLinksFollowed) return RefuseErrno(refusal, next.shown, ELOOP);
    std::string target;
    if (!ReadLink(next, target, refusal)) return false;
    const std::deque<std::string> names = NamesOf(target);
    rest.insert(rest.begin(), names.begin(), names.end());
    if (!target.empty() && target.front() == '/') {
      if (!HoldAt(AT_FDCWD, "/", "/", at, refusal)) return false;
    }
  }
  // As for the kernel, a trailing "/" names a folder.
  if (path.back() == '/' && !S_ISDIR(at.st.st_mode)) {
    return RefuseErrno(refusal, at.shown, ENOTDIR);
  }
  last = std::move(at);
  return true;
}

// Judges the entry `name` of the folder open at `dirfd` and, for a folder,
// everything below it. A missing entry is no breach.
bool CheckBelow(int dirfd, const std::string& name, const std::string& shown, UserId user,
                int depth, Refusal& refusal) {
  if (depth > kMaxBundleDepth) return Refuse(refusal, ELOOP, shown + ": folders nested too deep");
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || RefuseErrno(refusal, shown, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    const std::string breach = Breach(shown, st, user, Place::kTarget);
    return breach.empty() || Refuse(refusal, 0, breach);
  }
  // The folder descended into is judged on its own descriptor.
  ScopedFd folder(RetryOnEintr([&] {
    return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!folder.valid() || ::fstat(folder.get(), &st) != 0) {
    return RefuseErrno(refusal, shown, errno);
  }
  const std::string breach = Breach(shown, st, user, Place::kTarget);
  if (!breach.empty()) return Refuse(refusal, 0, breach);
  std::vector<std::string> names;
  int error_number = 0;
  if (!TreeWalk::ReadNames(folder.get(), names, error_number)) {
    return RefuseErrno(refusal, shown, error_number);
  }
  for (const std::string& entry : names) {
    if (!CheckBelow(folder.get(), entry, shown + "/" + entry, user, depth + 1, refusal)) {
      return false;
    }
  }
  return true;
}

}  // namespace

ScopedFd OpenFile(const std::string& path, UserId user, Refusal& refusal) {
  Held file;
  if (!Walk(path, user, file, refusal)) return ScopedFd();
  if (S_ISDIR(file.st.st_mode)) {
    RefuseErrno(refusal, file.shown, EISDIR);
    return ScopedFd();
  }
  if (!S_ISREG(file.st.st_mode)) {
    Refuse(refusal, EINVAL, file.shown + ": not a regular file");
    return ScopedFd();
  }
  const std::string breach = Breach(file.shown, file.st, user, Place::kTarget);
  if (!breach.empty()) {
    Refuse(refusal, 0, breach);
    return ScopedFd();
  }
  // Reopened for reading through the held descriptor (/proc/self/fd/<n> names
  // exactly its object): the same file, whatever its name now leads to.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(file.fd.get());
  ScopedFd readable(RetryOnEintr(
      [&] { return ::open(by_descriptor.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (!readable.valid()) RefuseErrno(refusal, file.shown, errno);
  return readable;
}

ScopedFd OpenBundle(const std::string& path, UserId user, Refusal& refusal) {
  Held bundle;
  if (!Walk(path, user, bundle, refusal)) return ScopedFd();
  if (!S_ISDIR(bundle.st.st_mode)) {
    RefuseErrno(refusal, bundle.shown, ENOTDIR);
    return ScopedFd();
  }
  const std::string breach = Breach(bundle.shown, bundle.st, user, Place::kTarget);
  if (!breach.empty()) {
    Refuse(refusal, 0, breach);
    return ScopedFd();
  }
  ScopedFd folder(RetryOnEintr(
      [&] { return ::openat(bundle.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder.valid()) {
    RefuseErrno(refusal, bundle.shown, errno);
    return ScopedFd();
  }
  if (!CheckBelow(folder.get(), kContents, Joined(bundle.shown, kContents), user, 0, refusal)) {
    return ScopedFd();
  }
  return folder;
}

}  // namespace Quoventa::Platform::TrustedPath
