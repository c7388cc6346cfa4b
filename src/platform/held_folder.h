// Folders that root works in while other users may change the paths to them:
// a folder is reached once by the no-follow walk (no_follow_files.h) and held
// open, and every entry in it is then created, opened, renamed, removed or
// given a new mode by its name relative to the held descriptor, never through
// the full path again. A folder on the way that another user swaps for a link
// after the walk changes nothing: the work stays in the folder that was
// reached. Entries themselves are never followed (a link there is refused or
// handled as a link), and only a regular file with one name is written,
// emptied or given a new mode, since another name may lie anywhere.
//
// Each function returns true (or a valid descriptor) on success; on failure it
// returns false (or an invalid descriptor), sets `error` (an errno value as
// std::error_code) and leaves its out-parameters unchanged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/no_follow_files.h"
#include "platform/scoped_fd.h"

namespace Quoventa::Platform {

// How a file is opened by HeldFolder::OpenFile.
enum class FileAccess {
  kRead,       // an existing regular file, for reading
  kCreateNew,  // a new regular file, for writing: EEXIST when anything is there
  kTruncate,   // for writing, created when missing, else emptied
  kAppend,     // for writing at the end, created when missing
};

// The new permission bits (07777) of an entry from its kind and present bits.
using ModeRule = std::function<unsigned(NoFollowFiles::EntryKind kind, unsigned mode)>;

// The path a folder was reached by, for messages. A folder opened from a held
// one shares that one's path and adds its own name, so holding a folder deep
// in a tree costs its name, not its whole path; the text is made only when it
// is asked for.
class HeldPath {
 public:
  HeldPath() = default;
  explicit HeldPath(std::string path);
  // `folder`'s path joined with `name`.
  HeldPath(const HeldPath& folder, std::string name);

  std::string Text() const;

 private:
  struct Part;
  std::shared_ptr<Part> part_;
};

class HeldFolder {
 public:
  HeldFolder() = default;

  // Holds the folder `path` itself, reached by the no-follow walk (a link at
  // its end followed by the walk's rule, as those on the way).
  [[nodiscard]] bool Open(const std::string& path, std::error_code& error);

  // Holds the folder that holds `path`; `leaf` gets the last name. A path
  // without a usable last name ("", "/", ".", "..") gives EINVAL.
  [[nodiscard]] bool OpenParent(const std::string& path, std::string& leaf, std::error_code& error);

  // As OpenParent, but a link at the end of `path` is followed by the walk's
  // rule (no_follow_files.h), so `leaf` names what the path leads to: a link of
  // root's or ours in a place nobody else controls keeps working, and it is
  // the file behind it that is then acted on. A link the rule refuses gives
  // EPERM.
  [[nodiscard]] bool OpenParentFollowing(const std::string& path, std::string& leaf,
                                         std::error_code& error);

  // Holds the folder `path`, first making every missing folder of it (mode
  // 0777 less the umask), each with mkdirat in the folder above it, held.
  // `created` gets the number of folders made, also on failure.
  [[nodiscard]] bool OpenOrCreate(const std::string& path, int& created, std::error_code& error);

  // Holds `fd`: a folder opened without following a link from a folder held
  // before, or another descriptor of one held (a walk that keeps its folders
  // by descriptor hands them on so), under `path`, for messages. False when
  // `fd` is not valid.
  [[nodiscard]] bool Adopt(ScopedFd fd, HeldPath path);

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // The path the folder was reached by, for messages only: made anew at each
  // call.
  std::string path() const { return path_.Text(); }
  const HeldPath& held_path() const { return path_; }
  // path() joined with `name`, for messages only.
  std::string PathOf(const std::string& name) const;

  // What lies at `name`, not followed; nothing there is kMissing, not an error.
  [[nodiscard]] bool Inspect(const std::string& name, NoFollowFiles::Entry& entry,
                             std::error_code& error) const;

  // The held folder itself.
  [[nodiscard]] bool InspectSelf(NoFollowFiles::Entry& entry, std::error_code& error) const;

  // Sets the held folder's own permission bits to `rule`'s answer.
  [[nodiscard]] bool ChangeOwnMode(const ModeRule& rule, std::error_code& error) const;

  // Makes the folder `name` with `mode` (less the umask); EEXIST when anything
  // is there.
  [[nodiscard]] bool MakeFolder(const std::string& name, unsigned mode, std::error_code& error) const;

  // Holds the folder `name` in `child`, opened without following a link: a
  // link gives ELOOP, anything else but a folder ENOTDIR.
  [[nodiscard]] bool OpenFolder(const std::string& name, HeldFolder& child,
                                std::error_code& error) const;

  // The regular file `name`, opened without following a link (ELOOP) and
  // without blocking on a FIFO; anything but a regular file gives EINVAL. For
  // writing, a new file gets `mode` (less the umask), and an existing one with
  // more than one name gives EMLINK; it is emptied (kTruncate) only after
  // these checks. `opened`, when given, describes the file opened.
  [[nodiscard]] ScopedFd OpenFile(const std::string& name, FileAccess access, unsigned mode,
                                  std::error_code& error,
                                  NoFollowFiles::Entry* opened = nullptr) const;

  // The link `name` as a copy or move makes it again: its target text and the
  // user the new link must belong to, judged by the link rule from where this
  // folder lies now (NoFollowFiles::ReadLinkForCopy). EINVAL: not a link.
  [[nodiscard]] bool ReadLinkForCopy(const std::string& name, NoFollowFiles::LinkCopy& link,
                                     std::error_code& error) const;

  // Makes the link `name` with the target text `target`.
  [[nodiscard]] bool MakeLink(const std::string& target, const std::string& name,
                              std::error_code& error) const;

  // Gives the link `name`, before root moves it elsewhere, to the user who
  // could have put it where it lies (ReadLinkForCopy), so that the move keeps
  // the link rule's answer; anything but a link is left as it is. Fails when
  // the link cannot be given away: moved as it is, it could be followed.
  [[nodiscard]] bool GiveLinkToItsPlacer(const std::string& name, std::error_code& error) const;

  // Renames `from` in this folder to `to` in `folder` (this one or another),
  // replacing what is there as rename(2) does.
  [[nodiscard]] bool Rename(const std::string& from, const HeldFolder& folder,
                            const std::string& to, std::error_code& error) const;

  // Removes the entry `name` itself: a file, a link or an empty folder.
  [[nodiscard]] bool Remove(const std::string& name, std::error_code& error) const;

  // Sets the permission bits of the entry `name` itself to `rule`'s answer,
  // through a descriptor opened on it without following a link: a link gives
  // ELOOP, anything but a folder that has more than one name EMLINK.
  [[nodiscard]] bool ChangeMode(const std::string& name, const ModeRule& rule,
                                std::error_code& error) const;

  // Test hook: `pause` is called with the path of each folder just reached by
  // Open, OpenParent or OpenOrCreate, before anything is done in it, so a
  // test can change the path at exactly that moment. Only builds with the test
  // hooks call it; elsewhere installing it returns false. An empty function
  // removes it.
  static bool SetPauseHookForTesting(std::function<void(const std::string& path)> pause);

 private:
  // Takes `fd` (a folder opened without following a link) when it is valid.
  bool Hold(ScopedFd fd, HeldPath path);

  ScopedFd fd_;
  HeldPath path_;
};

// A new entry under a fresh hidden name in a held folder, renamed over its
// destination name in that folder by Commit, so the destination changes in one
// step and is never written through. Until Commit or Keep, the staged entry is
// removed when the object goes away. The folder must outlive the object.
class StagedEntry {
 public:
  // `pattern` is the hidden name, each '%' in it replaced by a random
  // hexadecimal digit. Example: ".qv-stage-%%%%" ⇒ ".qv-stage-3f0a".
  StagedEntry(const HeldFolder& folder, std::string destination, std::string pattern);
  ~StagedEntry();
  StagedEntry(const StagedEntry&) = delete;
  StagedEntry& operator=(const StagedEntry&) = delete;

  // A regular file holding `data`, made with O_EXCL, mode 0600 while it is
  // written, then given the permission bits `mode`. A failed write or close
  // is an error.
  [[nodiscard]] bool Write(const std::string& data, unsigned mode, std::error_code& error);

  // The same with what the open file `source` holds from its current offset.
  [[nodiscard]] bool CopyFrom(int source, unsigned mode, std::error_code& error);

  // The link `link` again: its target text, and the owner it must have, given
  // to it before it takes the destination's name (NoFollowFiles::GiveLinkAt).
  // A link that cannot be given to its owner is removed, never left as the
  // maker's: the link rule would then follow what it refused where the
  // original lies.
  [[nodiscard]] bool MakeLink(const NoFollowFiles::LinkCopy& link, std::error_code& error);

  // Puts the staged entry at the destination name in one step: linked there
  // when the name is free, else renamed over what is there.
  [[nodiscard]] bool Commit(std::error_code& error);

  // Leaves the staged entry in place (its data must not be lost).
  void Keep() { staged_.clear(); }

  // Where the staged entry lies, for messages; empty when there is none.
  std::string path() const { return staged_.empty() ? staged_ : folder_.PathOf(staged_); }

  // Test hook: `pause` is called with the path of each fresh name drawn for a
  // staged entry, before the entry is created there, so a test can put
  // something at exactly that name first. Only builds with the test hooks
  // call it; elsewhere installing it returns false. An empty function removes
  // it.
  static bool SetPauseHookForTesting(std::function<void(const std::string& path)> pause);

 private:
  [[nodiscard]] bool CreateFile(ScopedFd& file, std::error_code& error);
  template <typename Create>
  [[nodiscard]] bool CreateUnderFreshName(Create create, std::error_code& error);

  const HeldFolder& folder_;
  std::string destination_;
  std::string pattern_;
  std::string staged_;  // empty: nothing to clean up
};

// The permission bits a file made now gets by default: 0666 less the umask.
unsigned DefaultFileMode();

// Writes all of `data` to `fd`.
[[nodiscard]] bool WriteAll(int fd, const std::string& data, std::error_code& error);

// Closes `fd` and reports what close reports: a delayed write that failed (a
// full disk on a network volume) shows only there.
[[nodiscard]] bool CloseChecked(ScopedFd& fd, std::error_code& error);

}  // namespace Quoventa::Platform
