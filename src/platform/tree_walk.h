// Folder trees walked by descriptor, so a walk stays inside its tree while
// other users change it. The top is reached once by the no-follow walk (a link
// on the way is followed only where no other user could have put it or moved
// it there, see NoFollowFiles::LinkRule) and acted on
// by its name relative to the folder that holds it, never by the full path
// again; every folder below it is opened relative to its parent's descriptor
// with O_NOFOLLOW | O_DIRECTORY, every entry is inspected with
// fstatat(AT_SYMLINK_NOFOLLOW), modes are changed through a descriptor opened
// on the entry itself (never a link) and entries are removed with unlinkat
// relative to the folder that holds them. A folder swapped for a link during a
// walk is never entered.
//
// Trees of any depth: a walk's memory grows with the depth of the tree, and it
// keeps at most 64 of the tree's folders open, whatever the depth (the folder
// above the top and a few descriptors for a moment besides); a shallower one is
// reopened on the way back up and taken only when it is the very folder met on
// the way down (ENOENT when another has taken its place). A copy walk keeps
// the source and the destination tree in step the same way, at most 32 folders
// of each open, and remembers every folder of the copy it has entered.
//
// Each function returns true on success; on failure it returns false and sets
// `failure`: the errno value and the path of the entry it concerns (the walk's
// top joined with the entry's relative path). When memory runs out the failure
// is ENOMEM with the top's path; no function throws, except what a visit of
// Walk or CopyWalk throws other than std::bad_alloc. Out-parameters are
// written as each function says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/held_folder.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform::TreeWalk {

enum class EntryType { kFile, kFolder, kLink, kOther };

struct Failure {
  std::error_code error;
  std::string path;
};

enum class ModeChange {
  kSet,  // the mode becomes exactly the given bits
  kAdd,  // the given bits are added, the others kept
};

// One entry met by Walk, valid during the visit only.
class Entry {
 public:
  const std::string& path() const { return *path_; }
  EntryType type() const { return type_; }

  // Sets or adds mode bits (0 to 07777) of this entry itself, through a
  // descriptor opened relative to its folder without following a link. When a
  // link or another entry has taken its place since it was inspected, nothing
  // changes and the error is ELOOP or ENOENT; an entry other than a folder
  // that has more than one name gives EMLINK, since its other names may lie
  // outside the tree.
  std::error_code ChangeMode(ModeChange change, unsigned bits) const;

 private:
  friend class Walker;
  Entry(int folder, const std::string& name, const std::string& path, EntryType type,
        unsigned long long device, unsigned long long inode)
      : folder_(folder), name_(&name), path_(&path), type_(type), device_(device), inode_(inode) {}

  int folder_;               // the folder holding the entry
  const std::string* name_;  // relative to folder_
  const std::string* path_;
  EntryType type_;
  unsigned long long device_;
  unsigned long long inode_;
};

// What a visit answers: an empty error goes on; any other stops the walk,
// which then fails with that error and the entry's path.
using Visit = std::function<std::error_code(const Entry& entry)>;

// Visits the entries of the tree at `top`, each folder before its contents,
// folders entered after their visit, links never. With `includeTop` the top
// itself is visited first (it may then be any kind of entry); otherwise it
// must be a folder. A link at `top` is never followed: ELOOP; one on the way
// to it is followed only by the link rule (NoFollowFiles::LinkRule), and one
// the rule refuses gives EPERM. Entries that vanish or cannot be inspected,
// and folders that cannot be opened or listed, stop the walk.
[[nodiscard]] bool Walk(const std::string& top, bool includeTop, const Visit& visit,
                        Failure& failure);

// Removes the entry at `path` and, when it is a folder, everything below it;
// links are removed, never followed. `removed` counts the entries removed,
// also when a later removal fails. Nothing at `path`: true with 0. A path
// without a name of its own ("/", ".", "..") is refused with EINVAL.
[[nodiscard]] bool RemoveTree(const std::string& path, std::uintmax_t& removed, Failure& failure);

// The same for the entry `name` of the held folder `folder`, whatever has
// become of the path that folder was reached by. A name that is not one entry
// of the folder ("", ".", "..", a name with "/") is refused with EINVAL.
[[nodiscard]] bool RemoveTree(const HeldFolder& folder, const std::string& name,
                              std::uintmax_t& removed, Failure& failure);

// Removes the regular files, links and folder trees directly inside the folder
// `path` (a link at `path` followed: the caller names the folder, but only by
// the no-follow walk's rule, as on the way to it; another gives EPERM);
// other entries there (FIFOs, sockets, devices) stay. Stops at the first
// failure.
[[nodiscard]] bool RemoveContents(const std::string& path, Failure& failure);

// ---- Copies -------------------------------------------------------------------------

// One entry of a source tree met by CopyWalk, with the held folder that takes
// its copy; valid during the visit only.
class CopyEntry {
 public:
  const std::string& name() const { return *name_; }
  EntryType type() const { return type_; }
  // The entry's path: the source's top joined with its relative path.
  const std::string& path() const { return *path_; }
  // Where its copy goes: the destination's path joined with the same
  // relative path, for messages.
  const std::string& destination() const { return *destination_; }
  // The destination folder of the entry's level, held.
  const HeldFolder& into() const { return *into_; }

  // The entry as a regular file, opened relative to its folder for reading
  // without blocking; `mode` gets its permission bits. A link gives ELOOP,
  // anything but a regular file EINVAL; the descriptor is then not valid.
  [[nodiscard]] ScopedFd OpenFile(unsigned& mode, Failure& failure) const;

  // The entry as a link, as its copy must be made: its target text and the
  // user the copy must belong to, by the link rule as it stands where the
  // entry lies (NoFollowFiles::LinkCopy). Anything but a link gives EINVAL.
  [[nodiscard]] bool ReadLink(NoFollowFiles::LinkCopy& link, Failure& failure) const;

 private:
  friend class CopyWalker;
  CopyEntry(int folder, const std::string& name, EntryType type, const std::string& path,
            const std::string& destination, const HeldFolder& into,
            const NoFollowFiles::LinkRule& rule)
      : folder_(folder), name_(&name), type_(type), path_(&path), destination_(&destination),
        into_(&into), rule_(&rule) {}

  int folder_;  // the source folder holding the entry
  const std::string* name_;
  EntryType type_;
  const std::string* path_;
  const std::string* destination_;
  const HeldFolder* into_;
  const NoFollowFiles::LinkRule* rule_;  // as it stands for folder_
};

// What a visit of CopyWalk does with an entry: copies it into `entry.into()`.
// For a folder, the visit holds the folder it made for the copy in `made`
// (opened from `entry.into()`), and the walk then copies the folder's entries
// into it; `made` left not valid passes the folder's entries by.
using CopyVisit = std::function<void(const CopyEntry& entry, HeldFolder& made)>;

// Told of each thing a copy walk could not do and passed by before going on:
// an entry that could not be inspected, a folder that could not be opened or
// listed, a made folder that could not be held.
using CopyFailed = std::function<void(const Failure& failure)>;

// Walks the folder `source` (a link at `source` followed, the caller names it,
// by the link rule, as any link on the way; one the rule refuses gives EPERM)
// in step with `destination`, the held folder that takes its
// copy: every entry of the source tree, links never followed, visited in its
// folder's order with the destination folder of its level; a folder's entries
// after it, in the folder its visit made. A source folder that is one of the
// copy's own destination folders (same device and inode: another user moved
// it there during the copy) is never entered nor visited: `failed` is told
// (EINVAL) and the walk goes on. Memory grows with the depth and the number of
// folders copied, and at most 32 folders of each tree are open at once,
// whatever the depth; a folder above those is reopened on the way back up
// through ".." and taken only when it is the very folder met on the way down.
// False with `failure` when the walk cannot go on: `source` cannot be opened
// or listed, a folder on the way back up cannot be reopened or is another
// (ENOENT), or memory runs out; what was copied before stays.
[[nodiscard]] bool CopyWalk(const std::string& source, HeldFolder destination,
                            const CopyVisit& visit, const CopyFailed& failed, Failure& failure);

// The names in the folder open at `fd` ("." and ".." left out), read whole, so
// a caller may change or remove entries afterwards without disturbing the
// listing; `fd` itself is neither moved nor closed. False with `error` (an
// errno value) when the folder cannot be read.
[[nodiscard]] bool ReadNames(int fd, std::vector<std::string>& names, int& error);

// Test hook: `pause` is called with the path of each entry a walk, removal,
// copy walk or folder listing has inspected (the top of a walk or removal included), before
// it opens, changes or removes it, so a test can change the tree at exactly
// that moment. Only builds with the test hooks call it; elsewhere installing
// it returns false. An empty function removes it.
bool SetPauseHookForTesting(std::function<void(const std::string& path)> pause);

}  // namespace Quoventa::Platform::TreeWalk
