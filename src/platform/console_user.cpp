// The console user on Linux: the active session of the local seat, from sd-login.
#include "platform/console_user.h"

#include <systemd/sd-login.h>

#include <cstdlib>

#include "platform/build_settings.h"

namespace Quoventa::Platform {
namespace {

std::optional<ConsoleUser> FromId(UserId id, std::string name) {
  if (id == 0) return std::nullopt;
  return ConsoleUser{id, std::move(name)};
}

}  // namespace

std::optional<ConsoleUser> CurrentConsoleUser() {
  if (BuildSettings::TestHooksEnabled()) {
    if (const char* name = std::getenv("QV_CONSOLE_USER"); name != nullptr) {
      const std::optional<UserId> id = name[0] != '\0' ? UserIdOf(name) : std::nullopt;
      if (!id) return std::nullopt;
      return FromId(*id, name);
    }
  }
  char* session = nullptr;
  uid_t uid = 0;
  const int rc = sd_seat_get_active("seat0", &session, &uid);
  std::free(session);
  if (rc < 0) return std::nullopt;
  return FromId(uid, UserNameOf(uid));
}

}  // namespace Quoventa::Platform
