// No-follow permission changes on Linux, where links carry no mode of their own.
#include "platform/file_permissions.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quoventa::Platform {

namespace {

boost::system::error_code ChangeNoFollow(const std::string& path, unsigned bits, bool add) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno, boost::system::system_category()};
  }
  if (S_ISLNK(st.st_mode)) return {EOPNOTSUPP, boost::system::system_category()};
  const mode_t requested = static_cast<mode_t>(bits) & 07777;
  const mode_t mode = add ? ((st.st_mode & 07777) | requested) : requested;
  // With AT_SYMLINK_NOFOLLOW a link that replaced the entry after the fstatat
  // is refused rather than followed.
  if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno, boost::system::system_category()};
  }
  return {};
}

}  // namespace

boost::system::error_code AddPermissionBitsNoFollow(const std::string& path, unsigned bits) {
  return ChangeNoFollow(path, bits, true);
}

boost::system::error_code SetPermissionBitsNoFollow(const std::string& path, unsigned mode) {
  return ChangeNoFollow(path, mode, false);
}

boost::system::error_code IsOwnedByRootOrUs(const std::string& path, bool& trusted) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno, boost::system::system_category()};
  }
  trusted = st.st_uid == 0 || st.st_uid == ::geteuid();
  return {};
}

}  // namespace Quoventa::Platform
