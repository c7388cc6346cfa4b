// Whether a file about to be checked and then run or loaded can be rewritten
// by anybody but root and the caller: a signature check pins the file it read,
// not the bytes, so a file another user may write could change between the
// check and the run.
#pragma once

#include <string>

#include "platform/user_identity.h"

namespace Quoventa::Platform {

// Why the file open at `fd` may be rewritten by someone other than root and
// `user`; empty when it may not: a regular file owned by root or by `user`
// whose mode has neither the group nor the other write bit. Only the owner
// (or root) can change the mode or the owner back, so the answer holds as long
// as the descriptor is used. A POSIX access list that grants a named user or
// group write shows as the group write bit (its mask), so it is refused too.
//
// Reasons, for a Warn line: "fstat: <error>", "not a regular file", "owned by
// user id <n>, neither root nor user id <user>", "writable by its group (mode
// 0775)", "writable by every user (mode 0757)".
//
// WARNING: a descriptor another process opened for writing while the file
// was still open to it keeps working after the mode is narrowed; that is not
// seen here.
[[nodiscard]] std::string WhyOthersMayRewrite(int fd, UserId user);

}  // namespace Quoventa::Platform
