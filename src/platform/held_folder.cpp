// Held folders on Linux: openat, mkdirat, renameat, unlinkat and mode changes
// through descriptors opened on the entry itself.
#include "platform/held_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/regular_files.h"
#include "platform/test_pause.h"

namespace Quoventa::Platform {
namespace {

using NoFollowFiles::EntryKind;

// Wraps an errno value in the generic category, so it compares equal to std::errc values such as
// no_such_file_or_directory.
std::error_code Errno(int value) { return std::error_code(value, std::generic_category()); }

// Where a folder has just been reached.
TestPause& PausePoint() {
  static TestPause pause;
  return pause;
}

void Pause(const std::string& path) { PausePoint().At(path); }

// Where a staged entry's name has just been drawn.
TestPause& StagePausePoint() {
  static TestPause pause;
  return pause;
}

// write may take fewer bytes than asked, so this loops until `left` reaches zero and retries on
// EINTR. On failure some bytes may already be written.
bool WriteBytes(int fd, const char* at, size_t left, std::error_code& error) {
  while (left > 0) {
    const ssize_t written = RetryOnEintr([&] { return ::write(fd, at, left); });
    if (written < 0) {
      error = Errno(errno);
      return false;
    }
    at += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

// Adds `name` to the path `folder` in place.
void Append(std::string& folder, const std::string& name) {
  // A separator is added only when needed: "" + "a" gives "a", "/" + "a" gives "/a", and "x" + "a"
  // gives "x/a".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += name;
}

}  // namespace

// ---- HeldPath --------------------------------------------------------------------

struct HeldPath::Part {
  Part(std::shared_ptr<Part> folder_part, std::string part_text)
      : folder(std::move(folder_part)), text(std::move(part_text)) {}

  std::shared_ptr<Part> folder;  // none for the path a folder was reached by
  std::string text;              // that path, or a name in `folder`

  ~Part() {
    // A deep chain goes one part at a time, not by a recursion as deep as the
    // tree: each part released here has already lost its own folder.
    std::shared_ptr<Part> next = std::move(folder);
    while (next && next.use_count() == 1) next = std::move(next->folder);
  }
};

HeldPath::HeldPath(std::string path)
    : part_(std::make_shared<Part>(nullptr, std::move(path))) {}

HeldPath::HeldPath(const HeldPath& folder, std::string name)
    : part_(std::make_shared<Part>(folder.part_, std::move(name))) {}

std::string HeldPath::Text() const {
  // Collects texts from this part up through each `folder`, then joins them in reverse. Parts
  // "/srv" ← "data" ← "f" give "/srv/data/f".
  std::vector<const std::string*> texts;
  for (const Part* part = part_.get(); part != nullptr; part = part->folder.get()) {
    texts.push_back(&part->text);
  }
  std::string path;
  for (auto text = texts.rbegin(); text != texts.rend(); ++text) Append(path, **text);
  return path;
}

// ---- HeldFolder ------------------------------------------------------------------

bool HeldFolder::Hold(ScopedFd fd, HeldPath path) {
  // An invalid descriptor leaves the held folder as it was. The error was already set by whoever
  // opened it.
  if (!fd.valid()) return false;
  fd_ = std::move(fd);
  path_ = std::move(path);
  // The pause runs after the folder is held but before any caller uses it, so a test can change
  // the tree in between.
  if (PausePoint().Active()) Pause(path_.Text());
  return true;
}

bool HeldFolder::Open(const std::string& path, std::error_code& error) {
  return Hold(NoFollowFiles::OpenFolder(path, error), HeldPath(path));
}

bool HeldFolder::OpenParent(const std::string& path, std::string& leaf, std::error_code& error) {
  std::string parent;
  std::string name;
  // A path that SplitLast cannot divide gives EINVAL. `leaf` is set only when the parent was
  // opened.
  if (!NoFollowFiles::SplitLast(path, parent, name)) {
    error = Errno(EINVAL);
    return false;
  }
  if (!Hold(NoFollowFiles::OpenFolder(parent, error), HeldPath(parent))) return false;
  leaf = std::move(name);
  return true;
}

bool HeldFolder::OpenParentFollowing(const std::string& path, std::string& leaf,
                                     std::error_code& error) {
  std::string parent_path;
  std::string name;
  if (!NoFollowFiles::SplitLast(path, parent_path, name)) {
    error = Errno(EINVAL);
    return false;
  }
  // Unlike OpenParent, the parent is reached through ReachParent with its second argument true
  // rather than through the no-follow OpenFolder.
  const ScopedFd parent = NoFollowFiles::ReachParent(path, true, name, error);
  if (!parent.valid()) return false;
  // The folder reached, itself, opened for reading: "." is the very folder.
  ScopedFd folder(RetryOnEintr(
      [&] { return ::openat(parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder.valid()) {
    error = Errno(errno);
    return false;
  }
  // Messages name the folder by the path the caller gave, not by where a
  // followed link led.
  Hold(std::move(folder), HeldPath(parent_path));
  leaf = std::move(name);
  return true;
}

bool HeldFolder::OpenOrCreate(const std::string& path, int& created, std::error_code& error) {
  std::error_code open_error;
  if (Open(path, open_error)) return true;
  std::string parent_path;
  std::string leaf;
  // Only a missing folder is created; any other failure to open is passed back unchanged.
  if (open_error != std::errc::no_such_file_or_directory ||
      !NoFollowFiles::SplitLast(path, parent_path, leaf)) {
    error = open_error;
    return false;
  }
  // Nearest missing folder last: the folders above are made (or found) first,
  // then this one is made in its parent, held, and opened from there.
  HeldFolder parent;
  // Each recursion level makes the folders above first. `created` is only ever incremented, so the
  // caller must start it at zero to get the number of folders made.
  if (!parent.OpenOrCreate(parent_path, created, error)) return false;
  if (::mkdirat(parent.fd(), leaf.c_str(), 0777) == 0) {
    ++created;
  } else if (errno != EEXIST) {
    error = Errno(errno);
    return false;
  }
  HeldFolder child;
  if (!parent.OpenFolder(leaf, child, error)) return false;
  fd_ = std::move(child.fd_);
  // The held path is the full path the caller gave, not a chain built from parent and leaf.
  path_ = HeldPath(path);
  return true;
}

bool HeldFolder::Adopt(ScopedFd fd, HeldPath path) { return Hold(std::move(fd), std::move(path)); }

std::string HeldFolder::PathOf(const std::string& name) const {
  std::string path = path_.Text();
  Append(path, name);
  return path;
}

bool HeldFolder::Inspect(const std::string& name, NoFollowFiles::Entry& entry,
                         std::error_code& error) const {
  struct stat st {};
  // A missing entry is not an error. `entry` is reset to its default and the call succeeds.
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      error = Errno(errno);
      return false;
    }
    entry = NoFollowFiles::Entry{};
    return true;
  }
  entry = NoFollowFiles::EntryOf(st);
  return true;
}

bool HeldFolder::InspectSelf(NoFollowFiles::Entry& entry, std::error_code& error) const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    error = Errno(errno);
    return false;
  }
  entry = NoFollowFiles::EntryOf(st);
  return true;
}

bool HeldFolder::ChangeOwnMode(const ModeRule& rule, std::error_code& error) const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    error = Errno(errno);
    return false;
  }
  // The rule sees the folder kind and only the permission bits; its result is masked again before
  // fchmod.
  const unsigned mode = rule(EntryKind::kFolder, st.st_mode & 07777) & 07777;
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) {
    error = Errno(errno);
    return false;
  }
  return true;
}

bool HeldFolder::MakeFolder(const std::string& name, unsigned mode, std::error_code& error) const {
  if (::mkdirat(fd_.get(), name.c_str(), static_cast<mode_t>(mode)) != 0) {
    error = Errno(errno);
    return false;
  }
  return true;
}

bool HeldFolder::OpenFolder(const std::string& name, HeldFolder& child,
                            std::error_code& error) const {
  ScopedFd fd(RetryOnEintr([&] {
    // O_NOFOLLOW makes a link at `name` fail, and O_DIRECTORY makes anything else that is not a
    // folder fail.
    return ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!fd.valid()) {
    // O_DIRECTORY reports a link as "not a folder"; it is a link.
    int value = errno;
    struct stat st {};
    // The extra fstatat runs only for ENOTDIR, to tell a link apart from a plain file.
    if (value == ENOTDIR && ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      value = ELOOP;
    }
    error = Errno(value);
    return false;
  }
  child.Hold(std::move(fd), HeldPath(path_, name));
  return true;
}

ScopedFd HeldFolder::OpenFile(const std::string& name, FileAccess access, unsigned mode,
                              std::error_code& error, NoFollowFiles::Entry* opened) const {
  // kTruncate is opened without O_TRUNC. The file is emptied only after the link count is checked,
  // so a file with other names is never truncated.
  int flags = O_RDONLY;
  switch (access) {
    case FileAccess::kRead:
      break;
    case FileAccess::kCreateNew:
      flags = O_WRONLY | O_CREAT | O_EXCL;
      break;
    case FileAccess::kTruncate:
      flags = O_WRONLY | O_CREAT;
      break;
    case FileAccess::kAppend:
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  struct stat st {};
  ScopedFd file = OpenRegularFileAt(fd_.get(), name, flags, mode, st, error);
  if (!file.valid()) return file;
  if (access != FileAccess::kRead && st.st_nlink != 1) {
    // Another name may lie anywhere: where users may link files they do not
    // own (fs.protected_hardlinks=0), it can be a root-only file.
    error = Errno(EMLINK);
    return ScopedFd();
  }
  // An empty file skips ftruncate.
  if (access == FileAccess::kTruncate && st.st_size > 0 &&
      RetryOnEintr([&] { return ::ftruncate(file.get(), 0); }) != 0) {
    error = Errno(errno);
    return ScopedFd();
  }
  if (opened != nullptr) *opened = NoFollowFiles::EntryOf(st);
  return file;
}

bool HeldFolder::ReadLinkForCopy(const std::string& name, NoFollowFiles::LinkCopy& link,
                                 std::error_code& error) const {
  // The rule is built from the effective user and checked against this folder before the link is
  // read. Failures come back as errno values.
  NoFollowFiles::LinkRule rule(static_cast<unsigned>(::geteuid()));
  int failed = rule.PassFrom(fd_.get());
  if (failed == 0) failed = NoFollowFiles::ReadLinkForCopy(fd_.get(), name, rule, link);
  if (failed != 0) error = Errno(failed);
  return failed == 0;
}

bool HeldFolder::MakeLink(const std::string& target, const std::string& name,
                          std::error_code& error) const {
  if (::symlinkat(target.c_str(), fd_.get(), name.c_str()) != 0) {
    error = Errno(errno);
    return false;
  }
  return true;
}

bool HeldFolder::GiveLinkToItsPlacer(const std::string& name, std::error_code& error) const {
  NoFollowFiles::Entry entry;
  if (!Inspect(name, entry, error)) return false;
  // A missing entry or anything that is not a link succeeds untouched. A link is given away only
  // when ReadLinkForCopy names an owner different from its current one.
  if (entry.kind != EntryKind::kLink) return true;
  NoFollowFiles::LinkCopy link;
  if (!ReadLinkForCopy(name, link, error)) return false;
  if (!link.owner || *link.owner == entry.owner) return true;
  const int failed = NoFollowFiles::GiveLinkAt(fd_.get(), name, *link.owner);
  if (failed != 0) error = Errno(failed);
  return failed == 0;
}

bool HeldFolder::Rename(const std::string& from, const HeldFolder& folder, const std::string& to,
                        std::error_code& error) const {
  if (::renameat(fd_.get(), from.c_str(), folder.fd(), to.c_str()) != 0) {
    error = Errno(errno);
    return false;
  }
  return true;
}

bool HeldFolder::Remove(const std::string& name, std::error_code& error) const {
  struct stat st {};
  // Checking without following links decides between AT_REMOVEDIR and a plain unlink, so a link to
  // a folder is removed as a link. When fstatat fails, unlinkat never runs.
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::unlinkat(fd_.get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    error = Errno(errno);
    return false;
  }
  return true;
}

bool HeldFolder::ChangeMode(const std::string& name, const ModeRule& rule,
                            std::error_code& error) const {
  const int failed = NoFollowFiles::ChangeModeAt(
      fd_.get(), name, [&](const NoFollowFiles::Entry& entry, unsigned& mode) {
        // The callback always reports success, so every failure comes from ChangeModeAt. The
        // rule's result is not masked here.
        mode = rule(entry.kind, entry.mode);
        return 0;
      });
  if (failed != 0) error = Errno(failed);
  return failed == 0;
}

bool HeldFolder::SetPauseHookForTesting(std::function<void(const std::string& path)> pause) {
  return PausePoint().Install(std::move(pause));
}

// ---- StagedEntry -------------------------------------------------------------------

StagedEntry::StagedEntry(const HeldFolder& folder, std::string destination, std::string pattern)
    : folder_(folder), destination_(std::move(destination)), pattern_(std::move(pattern)) {}

StagedEntry::~StagedEntry() {
  // Removes a staged name that was never committed or cleared; failures are ignored.
  if (!staged_.empty()) ::unlinkat(folder_.fd(), staged_.c_str(), 0);
}

template <typename Create>
bool StagedEntry::CreateUnderFreshName(Create create, std::error_code& error) {
  // Up to 16 names are tried. One random byte is drawn per pattern character, and each '%' becomes
  // the hex digit of that byte's low four bits. With ".qvsign-%%%%%%%%" that gives eight hex
  // digits.
  static const char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = pattern_;
    std::vector<unsigned char> random(name.size());
    // A short or failed getrandom ends the attempt. EIO stands in when errno was left at zero.
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
      error = Errno(errno == 0 ? EIO : errno);
      return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '%') name[i] = kDigits[random[i] & 15];
    }
    if (StagePausePoint().Active()) StagePausePoint().At(folder_.PathOf(name));
    if (create(name)) {
      staged_ = name;
      return true;
    }
    // Relies on `create` leaving errno from its failing call. Only a name collision draws another
    // name.
    if (errno != EEXIST) {
      error = Errno(errno);
      return false;
    }
  }
  // Sixteen collisions in a row give EEXIST.
  error = Errno(EEXIST);
  return false;
}

bool StagedEntry::CreateFile(ScopedFd& file, std::error_code& error) {
  return CreateUnderFreshName(
      [&](const std::string& name) {
        // O_EXCL with O_NOFOLLOW never opens an existing entry or a link. Mode 0600 keeps the
        // content private until Write or CopyFrom sets the final mode.
        file.reset(RetryOnEintr([&] {
          return ::openat(folder_.fd(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        return file.valid();
      },
      error);
}

bool StagedEntry::Write(const std::string& data, unsigned mode, std::error_code& error) {
  ScopedFd file;
  if (!CreateFile(file, error) || !WriteAll(file.get(), data, error)) return false;
  // fchmod is not reduced by the umask, and masking with 0777 drops the setuid, setgid and sticky
  // bits.
  if (::fchmod(file.get(), static_cast<mode_t>(mode & 0777)) != 0) {
    error = Errno(errno);
    return false;
  }
  return CloseChecked(file, error);
}

bool StagedEntry::CopyFrom(int source, unsigned mode, std::error_code& error) {
  ScopedFd file;
  if (!CreateFile(file, error)) return false;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    // Copies from the source's current offset until read returns zero.
    const ssize_t got = RetryOnEintr([&] { return ::read(source, buffer.data(), buffer.size()); });
    if (got < 0) {
      error = Errno(errno);
      return false;
    }
    if (got == 0) break;
    if (!WriteBytes(file.get(), buffer.data(), static_cast<size_t>(got), error)) return false;
  }
  if (::fchmod(file.get(), static_cast<mode_t>(mode & 0777)) != 0) {
    error = Errno(errno);
    return false;
  }
  return CloseChecked(file, error);
}

bool StagedEntry::MakeLink(const NoFollowFiles::LinkCopy& link, std::error_code& error) {
  if (!CreateUnderFreshName(
          [&](const std::string& name) {
            return ::symlinkat(link.target.c_str(), folder_.fd(), name.c_str()) == 0;
          },
          error)) {
    return false;
  }
  // A link with no owner to give keeps the creator as its owner.
  if (!link.owner) return true;
  if (const int failed = NoFollowFiles::GiveLinkAt(folder_.fd(), staged_, *link.owner)) {
    error = Errno(failed);
    ::unlinkat(folder_.fd(), staged_.c_str(), 0);
    staged_.clear();
    return false;
  }
  return true;
}

bool StagedEntry::SetPauseHookForTesting(std::function<void(const std::string& path)> pause) {
  return StagePausePoint().Install(std::move(pause));
}

bool StagedEntry::Commit(std::error_code& error) {
  // A free destination name gets a second name of the staged entry, which
  // never replaces anything; a rename would cost the kernel a step for every
  // folder above this one. A name that is taken, or a file system without
  // hard links, takes the rename.
  if (::linkat(folder_.fd(), staged_.c_str(), folder_.fd(), destination_.c_str(), 0) != 0) {
    // Falls back to renameat, which replaces an existing destination in one step. The staged name
    // no longer exists afterwards, so it is cleared.
    if (!folder_.Rename(staged_, folder_, destination_, error)) return false;
    staged_.clear();
    return true;
  }
  // The destination is in place; a staged name that stays is removed again
  // when the object goes away.
  if (::unlinkat(folder_.fd(), staged_.c_str(), 0) == 0) staged_.clear();
  // Succeeds even when the staged name could not be unlinked.
  return true;
}

// ---- Writing --------------------------------------------------------------------------

unsigned DefaultFileMode() {
  // umask(2) can only be read by changing it, for every thread at once; the
  // kernel shows it here.
  unsigned mask = 022;
  // When the file or its "Umask:" line is missing, the mask stays 022 and the result is 0644.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // The digits after "Umask:" are read as octal; strtoul skips the tab first. "Umask:\t0027"
      // gives 027, so the result is 0640.
      mask = static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
      break;
    }
  }
  return 0666 & ~mask;
}

bool WriteAll(int fd, const std::string& data, std::error_code& error) {
  return WriteBytes(fd, data.data(), data.size(), error);
}

bool CloseChecked(ScopedFd& fd, std::error_code& error) {
  // release hands the descriptor to close, so `fd` never closes it again and is empty whatever
  // close returns.
  if (::close(fd.release()) != 0) {
    error = Errno(errno);
    return false;
  }
  return true;
}

}  // namespace Quoventa::Platform
