// Files and folders that several users share (log folders), created, inspected
// and changed without being steered by a link another user planted.
//
// Every path is walked one component at a time from "/" (or the working
// folder for a relative path), and every link met is judged by the one rule
// (LinkRule, below): a link is followed only where no other user could have
// put it or moved it there; any other stops the walk with EPERM. A link at the
// end of a path is followed by the same rule where a function names a folder
// (OpenFolder, CreateFolders, ReachParent when asked); where a function acts
// on the entry itself, the entry is never followed.
//
// In a folder that another user owns, a root process does its work there
// (creating, opening, changing modes) as that user and the folder's group: what
// it creates belongs to them, and it can change there nothing that user could
// not change, whatever that user planted.
//
// Each function returns true on success; on failure it returns false, sets
// `error` (an errno value as std::error_code) and leaves its out-parameters
// unchanged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "platform/scoped_fd.h"
#include "platform/user_identity.h"

struct stat;

namespace Quoventa::Platform::NoFollowFiles {

enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };

struct Entry {
  EntryKind kind = EntryKind::kMissing;
  unsigned mode = 0;        // permission bits, set-id and sticky bits included
  unsigned link_count = 0;  // names of a file; more than one can be a planted hard link
  unsigned owner = 0;       // user id
};

// The kind of an entry from the file type bits of its mode (st_mode).
EntryKind KindOfMode(unsigned mode);

// The entry a status (from stat, fstat or fstatat) describes.
Entry EntryOf(const struct stat& status);

// What lies at `path`, the last component not followed. A path whose folder is
// missing gives kMissing, not an error.
[[nodiscard]] bool Inspect(const std::string& path, Entry& entry, std::error_code& error);

// Creates the folder `path` with every missing folder above it (mode 0777 less
// the umask). `created` tells whether anything was created; an existing folder
// is success. Links on the way and at the end are followed by the rule; one it
// refuses gives EPERM, a file in the way ENOTDIR. A folder created inside
// another user's folder belongs to that user and that folder's group.
[[nodiscard]] bool CreateFolders(const std::string& path, bool& created, std::error_code& error);

enum class CreateMode {
  kExclusive,      // fails with EEXIST when anything is already there
  kEmptyExisting,  // an existing regular file with a single name is emptied
};

// Creates the regular file `path` empty (mode 0666 less the umask) in an
// existing folder. Never writes through a link (ELOOP) and never empties a file
// that has more than one name (EMLINK) or is not a regular file (EINVAL).
[[nodiscard]] bool CreateEmptyFile(const std::string& path, CreateMode mode,
                                   std::error_code& error);

// Sets the mode of the folder `path` exactly, through a descriptor opened
// without following a link. A link gives ELOOP, anything but a folder ENOTDIR.
[[nodiscard]] bool SetFolderMode(const std::string& path, unsigned mode, std::error_code& error);

// Adds `bits` to the mode of the regular file `path`, through a descriptor
// opened without following a link. A link gives ELOOP, a file with more than one
// name EMLINK (a hard link to another file), anything else EINVAL.
[[nodiscard]] bool AddFileModeBits(const std::string& path, unsigned bits, std::error_code& error);

// True when another program may open `path` for writing by name without being
// steered elsewhere: the walk to its folder follows no link that the rule
// refuses, and at
// the path there is nothing or a regular file with one name. `reason` then
// stays unchanged; otherwise it says what is wrong.
[[nodiscard]] bool IsSafeToOpenByName(const std::string& path, std::string& reason);

// The folder `path` itself, opened (read-only, close-on-exec) by the walk
// above; an invalid descriptor with `error` set when it cannot be reached.
[[nodiscard]] ScopedFd OpenFolder(const std::string& path, std::error_code& error);

// The target text of the link `name` in the folder open at `folder` (with an
// empty `name`, of the link an O_PATH descriptor `folder` stands for): 0, or
// an errno value with `target` unchanged.
[[nodiscard]] int ReadLinkAt(int folder, const std::string& name, std::string& target);

// Sets the permission bits of the object open at `fd` (an O_PATH descriptor
// too, which fchmod refuses: /proc/self/fd/<fd> then names exactly that
// object): 0, or an errno value.
[[nodiscard]] int ChangeModeOfDescriptor(int fd, unsigned mode);

// The entry a mode change must still find: its device and inode numbers when
// it was inspected.
struct EntryIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

// The new permission bits (07777) of an entry from what it is: 0 with `mode`
// set, or an errno value that refuses the change.
using ModeDecision = std::function<int(const Entry& entry, unsigned& mode)>;

// Changes the mode of the entry `name` in the folder open at `folder`, on
// exactly the object that was checked: opened with O_PATH | O_NOFOLLOW (no read
// right needed, no device or FIFO opened, a link never followed), inspected
// with fstat on that descriptor, then changed through it. Refused, in this
// order: a link (ELOOP); with `expected`, another entry than that one (ENOENT);
// what `decide` refuses; anything but a folder that has more than one name
// (EMLINK: another name may lie anywhere, and where users may link files they
// do not own, it can be a root-only file). 0, or an errno value.
[[nodiscard]] int ChangeModeAt(int folder, const std::string& name, const ModeDecision& decide,
                               const std::optional<EntryIdentity>& expected = std::nullopt);

// The folder that holds `path`, reached by the walk above and opened
// (read-only, close-on-exec), and the name of the last component in `leaf`.
// This is the one way to act on a path that other users may change: the last
// name is then created, opened, renamed, removed or changed relative to that
// descriptor, never through the full path again. A path without a usable last
// component ("", "/", ".", "..") gives EINVAL.
[[nodiscard]] ScopedFd OpenParent(const std::string& path, std::string& leaf,
                                  std::error_code& error);

// The folder that holds the entry `path` names, reached by the walk above, and
// that entry's name in `leaf`, as OpenParent gives them, but with the folder
// opened with O_PATH (only the right to search it is needed: use it as the
// folder of openat and fstatat). With `follow_last`, a link at the end is
// followed by the same rule as the links on the way, its target walked the
// same way, so `leaf` never names a link the rule allows; one it refuses gives
// EPERM. A target without a last name of its own ("/", ".") gives the folder
// itself with `leaf` ".".
[[nodiscard]] ScopedFd ReachParent(const std::string& path, bool follow_last, std::string& leaf,
                                   std::error_code& error);

// ---- Who may change an entry, and which links are followed ---------------------------

// What lets a user other than root and `user` change the entry described by
// `entry`: put another entry in its place, or rename or remove it, or, for a
// folder, add, rename or remove what it holds. kNone when nothing does. A
// link's own mode means nothing. A folder with the sticky bit (like /tmp)
// counts as closed when `sticky_closes` is set: others may add entries there
// but not rename or remove one they do not own.
enum class OpenTo { kNone, kItsOwner, kItsGroup, kEveryUser };
OpenTo WhoElseMayChange(const Entry& entry, unsigned user, bool sticky_closes);

// The one rule for following a symbolic link on behalf of `user` (the
// process's effective user, or the user code will run as): a link is followed
// only where no other user could have put it or moved it there. The link
// belongs to root or `user`, and so does every folder from "/" down to the
// one that holds it, none of which its group or other users may write (a
// sticky folder counts as closed, see WhoElseMayChange). Judging the link's
// own folder alone is not enough: a folder of root's that lies in another
// user's folder can be moved by that user, with the links in it, to wherever
// root will look.
//
// A walk keeps one LinkRule, shows it every folder it passes, starting with
// the one it starts from, and asks it at every link it meets.
//
// A copy or move of a link keeps the rule's answer: the copy belongs to the
// user who could have put the original where it lies (OtherPlacer), so a link
// the rule refuses where it lies is refused wherever root copies or moves it,
// and one it follows keeps working (LinkCopy, below).
class LinkRule {
 public:
  explicit LinkRule(unsigned user) : user_(user) {}

  // The walk passes the folder described by `folder`.
  void Pass(const Entry& folder);
  // Passes the folder open at `folder` and every folder above it, up to "/":
  // where a folder reached some other way (the working folder, a folder held
  // since) lies now. 0 or an errno value.
  [[nodiscard]] int PassFrom(int folder);
  // Whether the link described by `link`, in the folder passed last, may be
  // followed.
  bool MayFollow(const Entry& link) const;
  // A user other than root and the rule's user who could have put the link
  // described by `link` where it lies (in the folder passed last), or none
  // when nobody else could, which is exactly when the link is followed. That
  // user is the link's owner when another user owns it, else the owner of the
  // first folder passed that another user may change, else (a folder of
  // root's or the rule's user that its group or every user may write) the
  // system's overflow user, which stands for users it cannot name.
  std::optional<unsigned> OtherPlacer(const Entry& link) const;

 private:
  unsigned user_;
  bool closed_ = true;      // no folder passed so far is open to others
  unsigned opened_by_ = 0;  // the owner of the first one that is, if any
};

// A link as a copy or a move makes it again elsewhere: its target text and
// the user the new link must belong to (LinkRule::OtherPlacer; none: the one
// who makes it).
struct LinkCopy {
  std::string target;
  std::optional<unsigned> owner;
};

// Reads the link `name` of the folder open at `folder`, which `rule` has been
// shown last, into `link`: opened with O_PATH | O_NOFOLLOW and judged on that
// descriptor, so the owner and the target are of the one link. 0, or an errno
// value (EINVAL: not a link) with `link` unchanged.
[[nodiscard]] int ReadLinkForCopy(int folder, const std::string& name, const LinkRule& rule,
                                  LinkCopy& link);

// Gives the link `name` of the folder open at `folder` to the user `owner`
// (its group unchanged), on exactly that link: opened with O_PATH |
// O_NOFOLLOW, checked on that descriptor to be a link (else EINVAL), then
// changed through it, so nothing swapped in for it is ever given away. 0 or
// an errno value.
[[nodiscard]] int GiveLinkAt(int folder, const std::string& name, unsigned owner);

// Splits `path` into the folder that holds its last component and that
// component's name: "a/b/" ⇒ "a" and "b", "b" ⇒ "." and "b", "/b" ⇒ "/" and
// "b". False for a path without a usable last name ("", "/", ".", "..").
[[nodiscard]] bool SplitLast(const std::string& path, std::string& parent, std::string& leaf);

// For its lifetime, the calling thread of a root process acts as the owner and
// group of the folder open at `folder` (and no other group) when another user
// owns it; the process's other threads, and anything else, keep their identity
// (see ScopedEffectiveUser).
// ok() is false when the folder cannot be inspected or the switch was refused:
// the work must then not be done.
class ScopedFolderOwner {
 public:
  explicit ScopedFolderOwner(int folder);
  bool ok() const { return ok_; }

 private:
  std::optional<ScopedEffectiveUser> as_owner_;
  bool ok_ = false;
};

}  // namespace Quoventa::Platform::NoFollowFiles
