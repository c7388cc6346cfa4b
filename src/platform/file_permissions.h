// Permission changes that act on the named entry itself and never on the
// target of a symbolic link, in the folder reached by the no-follow walk
// (held_folder.h): a folder on the way that another user swaps for a link
// cannot steer the change elsewhere.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace Quoventa::Platform {

// Adds `bits` (0 to 07777) to the mode of the entry at `path`, keeping its
// other bits. A symbolic link is never followed: when `path` is a link (also
// one swapped in after the mode was read), nothing changes and the result is
// an error (operation not supported). A file with more than one name is left
// as it is (EMLINK): another name may be a file of anyone's. Another user's
// link on the way to the entry gives EPERM. Gives an empty error code on
// success.
boost::system::error_code AddPermissionBitsNoFollow(const std::string& path, unsigned bits);

// The same, with bits chosen by the kind of the entry it changes:
// `folderBits` for a folder, `otherBits` for anything else.
boost::system::error_code AddPermissionBitsNoFollow(const std::string& path, unsigned folderBits,
                                                    unsigned otherBits);

// Sets the mode of the entry at `path` to exactly `mode` (0 to 07777), with the
// same refusals as above.
boost::system::error_code SetPermissionBitsNoFollow(const std::string& path, unsigned mode);

// Sets `trusted` to whether the entry at `path` itself (a link not followed)
// belongs to root or to this process's effective user: the only links worth
// following where another user may plant one. Gives an empty error code on
// success.
boost::system::error_code IsOwnedByRootOrUs(const std::string& path, bool& trusted);

}  // namespace Quoventa::Platform
