// User ids and home folders from the password database; the effective-user switch.
#include "platform/user_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform_root.h"

namespace Quoventa::Platform {
namespace {

// Runs `use` on the password entry found by `lookup` (getpwuid_r or getpwnam_r),
// growing the buffer while the entry does not fit. False when there is no entry.
template <typename Lookup, typename Use>
bool WithPasswordEntry(Lookup lookup, Use use) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    use(*found);
    return true;
  }
}

template <typename Use>
bool WithEntryOf(UserId user, Use use) {
  return WithPasswordEntry(
      [&](passwd* entry, char* buffer, size_t size, passwd** found) {
        return getpwuid_r(user, entry, buffer, size, found);
      },
      use);
}

[[noreturn]] void AbortOnFailedSwitchBack(const char* what, unsigned id) {
  const int error = errno;
  std::fprintf(stderr, "cannot switch the effective %s back to %u: %s\n", what, id,
               std::strerror(error));
  std::abort();
}

}  // namespace

UserId EffectiveUserId() { return geteuid(); }

UserId RealUserId() { return getuid(); }

std::optional<UserId> UserIdOf(const std::string& name) {
  std::optional<UserId> id;
  WithPasswordEntry(
      [&](passwd* entry, char* buffer, size_t size, passwd** found) {
        return getpwnam_r(name.c_str(), entry, buffer, size, found);
      },
      [&](const passwd& entry) { id = entry.pw_uid; });
  return id;
}

std::string UserNameOf(UserId user) {
  std::string name;
  WithEntryOf(user, [&](const passwd& entry) {
    if (entry.pw_name != nullptr) name = entry.pw_name;
  });
  return name;
}

std::string HomeFolderOf(UserId user) {
  std::string home;
  WithEntryOf(user, [&](const passwd& entry) {
    if (entry.pw_dir != nullptr) home = entry.pw_dir;
  });
  if (home.empty()) return home;
  return SystemPath(home);
}

ScopedEffectiveUser::ScopedEffectiveUser(UserId user, std::optional<GroupId> group)
    : previous_(geteuid()), previous_group_(getegid()) {
  if (group && *group != previous_group_) {
    switched_group_ = setegid(*group) == 0;
    if (!switched_group_) return;
  }
  if (user == previous_) return;
  switched_ = seteuid(user) == 0;
  if (!switched_ && switched_group_) {
    switched_group_ = false;
    if (setegid(previous_group_) != 0) AbortOnFailedSwitchBack("group", previous_group_);
  }
}

ScopedEffectiveUser::~ScopedEffectiveUser() {
  if (switched_ && seteuid(previous_) != 0) AbortOnFailedSwitchBack("user", previous_);
  if (switched_group_ && setegid(previous_group_) != 0) {
    AbortOnFailedSwitchBack("group", previous_group_);
  }
}

}  // namespace Quoventa::Platform
