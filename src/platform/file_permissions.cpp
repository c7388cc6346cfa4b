// No-follow permission changes on Linux, where links carry no mode of their own.
#include "platform/file_permissions.h"

#include <errno.h>
#include <unistd.h>

#include "platform/held_folder.h"

namespace Quoventa::Platform {

namespace {

boost::system::error_code ToBoost(const std::error_code& error) {
  return {error.value(), boost::system::system_category()};
}

// Opens the parent of `path` through the no-follow walk and has the held folder apply `rule` to
// the leaf. ELOOP from either step, meaning a link where a folder or the entry was expected, is
// reported as EOPNOTSUPP; any other error keeps its value as a Boost system error.
boost::system::error_code Change(const std::string& path, const ModeRule& rule) {
  HeldFolder folder;
  std::string leaf;
  std::error_code error;
  if (!folder.OpenParent(path, leaf, error) || !folder.ChangeMode(leaf, rule, error)) {
    // Links have no mode of their own here: changing one is not supported.
    if (error == std::errc::too_many_symbolic_link_levels) return {EOPNOTSUPP, boost::system::system_category()};
    return ToBoost(error);
  }
  return {};
}

}  // namespace

boost::system::error_code AddPermissionBitsNoFollow(const std::string& path, unsigned bits) {
  return AddPermissionBitsNoFollow(path, bits, bits);
}

boost::system::error_code AddPermissionBitsNoFollow(const std::string& path, unsigned folderBits,
                                                    unsigned otherBits) {
  // The entry's kind picks which bits are added, masked to 07777 and ORed into its current mode: a
  // file at 0640 with `otherBits` 0004 becomes 0644.
  return Change(path, [&](NoFollowFiles::EntryKind kind, unsigned mode) {
    return mode | ((kind == NoFollowFiles::EntryKind::kFolder ? folderBits : otherBits) & 07777);
  });
}

boost::system::error_code SetPermissionBitsNoFollow(const std::string& path, unsigned mode) {
  return Change(path, [&](NoFollowFiles::EntryKind, unsigned) { return mode & 07777; });
}

boost::system::error_code IsOwnedByRootOrUs(const std::string& path, bool& trusted) {
  HeldFolder folder;
  std::string leaf;
  std::error_code error;
  NoFollowFiles::Entry entry;
  if (!folder.OpenParent(path, leaf, error) || !folder.Inspect(leaf, entry, error)) return ToBoost(error);
  if (entry.kind == NoFollowFiles::EntryKind::kMissing) return {ENOENT, boost::system::system_category()};
  // `trusted` is written only on success, so on error it keeps the caller's value.
  trusted = entry.owner == 0 || entry.owner == ::geteuid();
  return {};
}

}  // namespace Quoventa::Platform
