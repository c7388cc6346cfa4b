// Who the process runs as: user ids, home folders from the password database,
// and a scoped switch of the effective user id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Quoventa::Platform {

using UserId = std::uint32_t;
using GroupId = std::uint32_t;

// The effective and the real user id of the process.
UserId EffectiveUserId();
UserId RealUserId();

// The id of the user named `name` in the password database, or nullopt when
// there is no such user.
std::optional<UserId> UserIdOf(const std::string& name);

// The name of `user` in the password database; empty when it has no entry.
std::string UserNameOf(UserId user);

// The home folder of `user` from the password database (never from $HOME, which
// the caller's environment controls). It is a fixed system folder like
// "/Users/<name>", so under the test hooks it is placed under the platform
// root (see platform_root.h). Empty when the user has no entry or no home.
//
// Example: the user nobody with home "/nonexistent" and QV_PLATFORM_ROOT
// "/tmp/r" ⇒ "/tmp/r/nonexistent".
std::string HomeFolderOf(UserId user);

// Switches the effective user id of the whole process to `user` for its
// lifetime and back to the previous one when it goes away. When the switch is
// refused (a process that is not root) nothing changes and switched() is false.
//
// WARNING: if the effective user id cannot be switched back, the process is
// aborted: running on with the wrong identity is worse than stopping. Keep the
// scope short and single-threaded; it changes the identity of every thread.
//
// With a `group`, the effective group id is switched as well (before the user,
// and back after it), so that what is created meanwhile belongs to that user
// and group; a refused switch of either changes nothing.
class ScopedEffectiveUser {
 public:
  explicit ScopedEffectiveUser(UserId user, std::optional<GroupId> group = std::nullopt);
  ~ScopedEffectiveUser();
  ScopedEffectiveUser(const ScopedEffectiveUser&) = delete;
  ScopedEffectiveUser& operator=(const ScopedEffectiveUser&) = delete;

  // True when the effective user id was changed and will be switched back.
  bool switched() const { return switched_; }

 private:
  UserId previous_;
  GroupId previous_group_;
  bool switched_ = false;
  bool switched_group_ = false;
};

}  // namespace Quoventa::Platform
