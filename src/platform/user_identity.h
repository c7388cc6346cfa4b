// Who the process runs as: user ids, home folders from the password database,
// and a scoped switch of one thread's identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quoventa::Platform {

using UserId = std::uint32_t;
using GroupId = std::uint32_t;

// The effective user id of the calling thread (see ScopedEffectiveUser) and the
// real user id of the process.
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

// Switches the calling thread to `user` for its lifetime and back when it goes
// away: its effective user id, its effective group id (`group`, or without one
// the user's primary group from the password database) and its supplementary
// groups (that group alone, so none of the previous identity's groups stays in
// force). The real and saved ids are kept, which is what lets the thread switch
// back. Every other thread of the process keeps its own identity throughout; a
// thread or child process started by this thread meanwhile inherits the
// switched one. When the switch is refused (a process that is not root, or a
// user without a password entry and no group given) nothing changes and
// switched() is false.
//
// WARNING: if the thread cannot be switched back, the process is aborted:
// running on with the wrong identity is worse than stopping. Destroy the object
// on the thread that made it.
class ScopedEffectiveUser {
 public:
  explicit ScopedEffectiveUser(UserId user, std::optional<GroupId> group = std::nullopt);
  ~ScopedEffectiveUser();
  ScopedEffectiveUser(const ScopedEffectiveUser&) = delete;
  ScopedEffectiveUser& operator=(const ScopedEffectiveUser&) = delete;

  // True when the thread's identity was changed and will be switched back.
  bool switched() const { return switched_; }

 private:
  UserId previous_;
  GroupId previous_group_;
  std::vector<GroupId> previous_groups_;
  bool switched_ = false;
};

}  // namespace Quoventa::Platform
