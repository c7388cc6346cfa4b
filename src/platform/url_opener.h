// Opening a web page with the desktop's handler for links (the alert's help
// link).
#pragma once

#include <string>

namespace Quoventa::Platform {

// Starts SystemPath("/usr/bin/xdg-open") with `url` as its one argument and
// returns without waiting for it. A browser is never run as root: a process
// whose real or effective user is root opens the link as the console user,
// whose user and group ids, supplementary groups, HOME and USER the child
// takes on before exec, or does not open it at all when nobody is logged in
// on the console. False when nothing was started: no console user for a root
// process, an empty `url` or one that starts with "-" (it would read as an
// option), or the program could not be started.
// Example: OpenUrl("https://host/page-en-us") ⇒ runs xdg-open https://host/page-en-us.
[[nodiscard]] bool OpenUrl(const std::string& url);

}  // namespace Quoventa::Platform
