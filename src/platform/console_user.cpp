// The console user on Linux: the active session of the local seat, from
// sd-login. libsystemd (with the compression and crypto libraries it pulls in)
// is loaded only when the seat is actually asked about, not at every start.
#include "platform/console_user.h"

#include <dlfcn.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

#include "qv_build_settings.h"

namespace Quoventa::Platform {
namespace {

// The seat file logind keeps while it manages seat0. Without it nobody sits
// there, and loading libsystemd could not tell more.
constexpr char kSeatStateFile[] = "/run/systemd/seats/seat0";

std::optional<ConsoleUser> FromId(UserId id, std::string name) {
  if (id == 0) return std::nullopt;
  return ConsoleUser{id, std::move(name)};
}

// sd_seat_get_active from libsystemd, loaded once on first need; nullptr when
// the library or the call is missing. The header's declaration gives the type;
// nothing links to libsystemd.
decltype(&sd_seat_get_active) SeatGetActive() {
  static const decltype(&sd_seat_get_active) resolved = []() -> decltype(&sd_seat_get_active) {
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<decltype(&sd_seat_get_active)>(dlsym(library, "sd_seat_get_active"));
  }();
  return resolved;
}

}  // namespace

std::optional<ConsoleUser> CurrentConsoleUser() {
#if QV_TEST_HOOKS
  if (const char* name = std::getenv("QV_CONSOLE_USER"); name != nullptr) {
    const std::optional<UserId> id = name[0] != '\0' ? UserIdOf(name) : std::nullopt;
    if (!id) return std::nullopt;
    return FromId(*id, name);
  }
#endif
  if (::access(kSeatStateFile, F_OK) != 0) return std::nullopt;
  const auto seat_get_active = SeatGetActive();
  if (seat_get_active == nullptr) return std::nullopt;
  char* session = nullptr;
  uid_t uid = 0;
  const int rc = seat_get_active("seat0", &session, &uid);
  std::free(session);
  if (rc < 0) return std::nullopt;
  return FromId(uid, UserNameOf(uid));
}

}  // namespace Quoventa::Platform
