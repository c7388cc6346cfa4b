// Opening a web page with the desktop's handler for links (the alert's help
// link).
#pragma once

#include <string>

namespace Quoventa::Platform {

// Starts SystemPath("/usr/bin/xdg-open") with `url` as its one argument and
// returns without waiting for it. A browser is never run as root: a process
// whose real or effective user is root opens the link as the console user,
// or does not open it at all when nobody is logged in on the console. That
// child starts as the user's own (UserSwitch, task.h): the user's ids and
// groups, session and environment, with the caller's locale and display
// (DISPLAY, WAYLAND_DISPLAY) so the page opens on the screen the user sees. False when nothing was started: no console user for a root
// process, an empty `url` or one that starts with "-" (it would read as an
// option), or the program could not be started.
// Example: OpenUrl("https://host/page-en-us") ⇒ runs xdg-open https://host/page-en-us.
[[nodiscard]] bool OpenUrl(const std::string& url);

}  // namespace Quoventa::Platform
