// Folder trees walked by descriptor, so a walk stays inside its tree while
// other users change it. The top is reached once by the no-follow walk (a link
// on the way is followed only when root or this process owns it) and acted on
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
// the way down (ENOENT when another has taken its place).
//
// Each function returns true on success; on failure it returns false and sets
// `failure`: the errno value and the path of the entry it concerns (the walk's
// top joined with the entry's relative path). When memory runs out the failure
// is ENOMEM with the top's path; no function throws, except what a visit of
// Walk throws other than std::bad_alloc. Out-parameters are written as each
// function says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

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
// to it that another user owns gives EPERM. Entries that vanish or cannot be
// inspected, and folders that cannot be opened or listed, stop the walk.
[[nodiscard]] bool Walk(const std::string& top, bool includeTop, const Visit& visit,
                        Failure& failure);

// Removes the entry at `path` and, when it is a folder, everything below it;
// links are removed, never followed. `removed` counts the entries removed,
// also when a later removal fails. Nothing at `path`: true with 0. A path
// without a name of its own ("/", ".", "..") is refused with EINVAL.
[[nodiscard]] bool RemoveTree(const std::string& path, std::uintmax_t& removed, Failure& failure);

// Removes the regular files, links and folder trees directly inside the folder
// `path` (a link at `path` followed: the caller names the folder, but only a
// link root or this process owns, as on the way to it; another gives EPERM);
// other entries there (FIFOs, sockets, devices) stay. Stops at the first
// failure.
[[nodiscard]] bool RemoveContents(const std::string& path, Failure& failure);

struct FolderEntry {
  std::string name;
  EntryType type;
};

// An open folder from which a copy reads its source: sub-folders and files are
// opened relative to it, never through a link.
class Folder {
 public:
  Folder() = default;

  // Opens the folder `path`, a link at `path` followed (the caller names it)
  // when root or this process owns it, as any link on the way; a link another
  // user owns gives EPERM.
  [[nodiscard]] bool Open(const std::string& path, Failure& failure);

  // Opens the sub-folder `name` into `child`; anything but a folder there, a
  // link to one included, gives ENOTDIR.
  [[nodiscard]] bool OpenFolder(const std::string& name, Folder& child, Failure& failure) const;

  // The entries ("." and ".." left out) in the system's order, each with its
  // own type.
  [[nodiscard]] bool List(std::vector<FolderEntry>& entries, Failure& failure) const;

  // The regular file `name`, opened for reading without blocking; `mode` gets
  // its permission bits. A link gives ELOOP, anything but a regular file
  // EINVAL; the descriptor is then not valid.
  [[nodiscard]] ScopedFd OpenFile(const std::string& name, unsigned& mode, Failure& failure) const;

  // The target text of the link `name`.
  [[nodiscard]] bool ReadLink(const std::string& name, std::string& target, Failure& failure) const;

  // The folder's path joined with `name`.
  std::string PathOf(const std::string& name) const;

 private:
  ScopedFd fd_;
  std::string path_;
};

// The names in the folder open at `fd` ("." and ".." left out), read whole, so
// a caller may change or remove entries afterwards without disturbing the
// listing; `fd` itself is neither moved nor closed. False with `error` (an
// errno value) when the folder cannot be read.
[[nodiscard]] bool ReadNames(int fd, std::vector<std::string>& names, int& error);

// Test hook: `pause` is called with the path of each entry a walk, removal or
// folder listing has inspected (the top of a walk or removal included), before
// it opens, changes or removes it, so a test can change the tree at exactly
// that moment. Only builds with the test hooks call it; elsewhere installing
// it returns false. An empty function removes it.
bool SetPauseHookForTesting(std::function<void(const std::string& path)> pause);

}  // namespace Quoventa::Platform::TreeWalk
