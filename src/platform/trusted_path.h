// Code that nobody but root and the user it runs as can rewrite or replace: a
// program, script, library or bundle is opened for its check and its run or
// load only through folders that no other user may change.
//
// A signature check pins the file it read, not its bytes nor its place. A file
// that another user may write can change after the check; in a folder that
// another user may write, the checked file can be renamed away and any other
// signed file (an old, vulnerable version; another program) or a link to one
// put in its place, between the check and the next use of the name. So the
// file itself, and every folder on its path up to "/", must belong to root or
// to the user the code will run as, and must be writable neither by its group
// nor by every user. A folder on the way that has the sticky bit (like /tmp)
// may be writable by all: nobody can rename or remove another user's entry
// there, and the entry after it is held to the rule. For a bundle the rule
// holds for every entry under "Contents" as well, without that exception:
// whoever may add a name inside a bundle may add code to it.
//
// The path is walked one component at a time from "/" (a relative path from
// the working folder's absolute name), each entry opened relative to the
// folder before it without following a link and judged by fstat on that
// descriptor, so the file that is checked and used is the one that was judged.
// A link on the way is followed by the one rule of the no-follow walk
// (NoFollowFiles::LinkRule): root or the user owns it and every folder up to
// it passed the rule, so nobody else can have made, changed or moved it, and
// its target is walked by the same rule. Links of anybody else are refused. (Refusing every link would break the links a system keeps in its own
// folders, such as a library's name pointing at its versioned file.)
//
// A POSIX access list that grants a named user or group write shows as the
// group write bit (its mask), so it is refused too.
//
// WARNING: a descriptor that another process opened for writing while the
// file was still open to it keeps working after the mode is narrowed; that is
// not seen here.
//
// Each function returns a valid descriptor on success; on failure an invalid
// one, with `refusal` set.
#pragma once

#include <string>

#include "platform/scoped_fd.h"
#include "platform/user_identity.h"

namespace Quoventa::Platform::TrustedPath {

struct Refusal {
  // 0 when the rule refused an entry; otherwise the errno of the step that
  // failed (ENOENT, ENOTDIR, ELOOP, ...), EISDIR for a folder where a file was
  // asked for and EINVAL for another kind of entry.
  int error_number = 0;
  // The entry and what is wrong with it, for a Warn line, for example
  //   "/opt/tools: owned by user id 65534, neither root nor user id 0"
  //   "/opt/tools: writable by its group (mode 0775)"
  //   "/opt/tools/Tool: writable by every user (mode 0757)"
  //   "/opt/tools/Tool: not a regular file"
  //   "/opt/tools/Tool: No such file or directory"
  std::string reason;
};

// The regular file at `path`, for code that will run as `user` (or be loaded
// by it), opened read-only, close-on-exec, by the walk above: the descriptor
// whose signature is then checked and that is then executed (fexecve) or
// loaded.
[[nodiscard]] ScopedFd OpenFile(const std::string& path, UserId user, Refusal& refusal);

// The bundle folder at `path`, opened read-only, close-on-exec, by the walk
// above, once every entry under its "Contents" has passed the rule too, walked
// by descriptor from the one returned (links inside are judged by their owner
// and not followed; where they lead is the seal's business, as is a missing
// "Contents").
[[nodiscard]] ScopedFd OpenBundle(const std::string& path, UserId user, Refusal& refusal);

}  // namespace Quoventa::Platform::TrustedPath
