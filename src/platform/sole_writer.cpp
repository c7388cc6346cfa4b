// The owner-and-mode test of files about to be checked and run, over fstat.
#include "platform/sole_writer.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/scoped_fd.h"

namespace Quoventa::Platform {

namespace {

// Keeps the permission, set-id and sticky bits as four octal digits, so a regular file of mode
// 0100775 gives "0775"; eight characters leave room for the NUL.
std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string WhyOthersMayRewrite(int fd, UserId user) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoMessage("fstat", errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // Ownership is tested before the write bits, so a file owned by another user is reported for its
  // owner even when its mode is 0644.
  if (st.st_uid != 0 && st.st_uid != user) {
    return "owned by user id " + std::to_string(st.st_uid) + ", neither root nor user id " +
           std::to_string(user);
  }
  const std::string mode = " (mode " + OctalMode(st.st_mode) + ")";
  // The group bit is tested first: mode 0777 reports "writable by its group".
  if ((st.st_mode & S_IWGRP) != 0) return "writable by its group" + mode;
  if ((st.st_mode & S_IWOTH) != 0) return "writable by every user" + mode;
  return "";
}

}  // namespace Quoventa::Platform
