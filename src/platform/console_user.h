// The console user: who sits at the machine's local screen.
#pragma once

#include <optional>
#include <string>

#include "platform/user_identity.h"

namespace Quoventa::Platform {

struct ConsoleUser {
  UserId id = 0;
  // From the password database; empty when the id has no entry.
  std::string name;
};

// The user of the active session on the local seat ("seat0"), or nullopt when
// nobody is logged in there, the session manager cannot be asked, or the user
// is root.
//
// Under the test hooks the environment variable QV_CONSOLE_USER, when set,
// replaces the session manager: a user name selects that user, the empty text
// (or an unknown name, or root) means nobody.
std::optional<ConsoleUser> CurrentConsoleUser();

}  // namespace Quoventa::Platform
