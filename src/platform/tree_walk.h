// Folder trees walked by descriptor, so a walk stays inside its tree while
// other users change it: every folder below the top is opened relative to its
// parent's descriptor with O_NOFOLLOW | O_DIRECTORY, every entry is inspected
// with fstatat(AT_SYMLINK_NOFOLLOW), modes are changed through a descriptor
// opened on the entry itself (never a link) and entries are removed with
// unlinkat relative to the folder that holds them. A folder swapped for a link
// during a walk is never entered.
//
// Each function returns true on success; on failure it returns false and sets
// `failure`: the errno value and the path of the entry it concerns (the walk's
// top joined with the entry's relative path). Out-parameters are written as
// each function says.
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
  const std::string& path() const { return path_; }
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
  Entry(int folder, std::string name, std::string path, EntryType type, unsigned long long device,
        unsigned long long inode)
      : folder_(folder),
        name_(std::move(name)),
        path_(std::move(path)),
        type_(type),
        device_(device),
        inode_(inode) {}

  int folder_;        // the folder holding the entry (AT_FDCWD for the top)
  std::string name_;  // relative to folder_
  std::string path_;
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
// must be a folder. A link at `top` is never followed: ELOOP. Entries that
// vanish or cannot be inspected, and folders that cannot be opened or listed,
// stop the walk.
[[nodiscard]] bool Walk(const std::string& top, bool includeTop, const Visit& visit,
                        Failure& failure);

// Removes the entry at `path` and, when it is a folder, everything below it;
// links are removed, never followed. `removed` counts the entries removed,
// also when a later removal fails. Nothing at `path`: true with 0.
[[nodiscard]] bool RemoveTree(const std::string& path, std::uintmax_t& removed, Failure& failure);

// Removes the regular files, links and folder trees directly inside the folder
// `path` (a link at `path` followed: the caller names the folder); other
// entries there (FIFOs, sockets, devices) stay. Stops at the first failure.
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

  // Opens the folder `path`, a link at `path` followed (the caller names it).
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
// folder listing has inspected, before it opens, changes or removes it, so a
// test can change the tree at exactly that moment. Only builds with the test
// hooks call it; elsewhere installing it returns false. An empty function
// removes it.
bool SetPauseHookForTesting(std::function<void(const std::string& path)> pause);

}  // namespace Quoventa::Platform::TreeWalk
