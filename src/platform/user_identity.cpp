// User ids and home folders from the password database; the switch of one
// thread's identity through the raw system calls.
#include "platform/user_identity.h"

#include <pwd.h>
#include <sys/syscall.h>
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

// The C library's setresuid, setresgid and setgroups make every thread of the
// process change (they signal each thread to make the same call), and so does
// seteuid. The system calls themselves change the calling thread alone, which
// is what a switch must do in a process whose other threads go on as root.
// The effective id changes and the real and saved ids stay, so a root thread
// may switch back; the file-system ids follow the effective ones.
#if defined(SYS_setresuid32)
constexpr long kSetResUid = SYS_setresuid32;
constexpr long kSetResGid = SYS_setresgid32;
constexpr long kSetGroups = SYS_setgroups32;
#else
constexpr long kSetResUid = SYS_setresuid;
constexpr long kSetResGid = SYS_setresgid;
constexpr long kSetGroups = SYS_setgroups;
#endif
static_assert(sizeof(GroupId) == sizeof(gid_t) && sizeof(UserId) == sizeof(uid_t));
constexpr long kUnchanged = static_cast<long>(static_cast<uid_t>(-1));

bool SetThreadEffectiveUser(UserId user) {
  return syscall(kSetResUid, kUnchanged, static_cast<long>(user), kUnchanged) == 0;
}

bool SetThreadEffectiveGroup(GroupId group) {
  return syscall(kSetResGid, kUnchanged, static_cast<long>(group), kUnchanged) == 0;
}

bool SetThreadGroups(const std::vector<GroupId>& groups) {
  return syscall(kSetGroups, static_cast<long>(groups.size()), groups.data()) == 0;
}

// The calling thread's supplementary groups.
bool ThreadGroups(std::vector<GroupId>& groups) {
  for (;;) {
    const int count = getgroups(0, nullptr);
    if (count < 0) return false;
    groups.resize(static_cast<size_t>(count));
    const int read = getgroups(count, groups.data());
    if (read >= 0) {
      groups.resize(static_cast<size_t>(read));
      return true;
    }
    if (errno != EINVAL) return false;  // EINVAL: the list grew meanwhile
  }
}

// Putting the thread's identity back cannot be refused to a thread that had
// it; when it is, the process stops rather than go on as somebody else.
[[noreturn]] void AbortOnFailedSwitchBack(const char* what) {
  const int error = errno;
  std::fprintf(stderr, "cannot switch %s back: %s\n", what, std::strerror(error));
  std::abort();
}

void RestoreUser(UserId user) {
  if (!SetThreadEffectiveUser(user)) AbortOnFailedSwitchBack("the effective user");
}

void RestoreGroup(GroupId group) {
  if (!SetThreadEffectiveGroup(group)) AbortOnFailedSwitchBack("the effective group");
}

void RestoreGroups(const std::vector<GroupId>& groups) {
  if (!SetThreadGroups(groups)) AbortOnFailedSwitchBack("the supplementary groups");
}

std::optional<GroupId> PrimaryGroupOf(UserId user) {
  std::optional<GroupId> group;
  WithEntryOf(user, [&](const passwd& entry) { group = entry.pw_gid; });
  return group;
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

// Groups first and the user last, while the thread still has root's right to
// change them; back in the reverse order, the user first to regain that right.
ScopedEffectiveUser::ScopedEffectiveUser(UserId user, std::optional<GroupId> group)
    : previous_(geteuid()), previous_group_(getegid()) {
  if (user == previous_ && (!group || *group == previous_group_)) return;
  if (!group) group = PrimaryGroupOf(user);
  if (!group || !ThreadGroups(previous_groups_)) return;
  // The user may belong to more groups in the group database; working with its
  // group alone never grants what the user could not do, and needs no lookup
  // of every group while a log line waits.
  if (!SetThreadGroups({*group})) return;
  if (!SetThreadEffectiveGroup(*group)) {
    RestoreGroups(previous_groups_);
    return;
  }
  if (!SetThreadEffectiveUser(user)) {
    RestoreGroup(previous_group_);
    RestoreGroups(previous_groups_);
    return;
  }
  switched_ = true;
}

ScopedEffectiveUser::~ScopedEffectiveUser() {
  if (!switched_) return;
  RestoreUser(previous_);
  RestoreGroup(previous_group_);
  RestoreGroups(previous_groups_);
}

}  // namespace Quoventa::Platform
