// The link handler started through the task layer, de-elevated when needed.
#include "platform/url_opener.h"

#include <optional>
#include <vector>

#include "platform/console_user.h"
#include "platform/platform_root.h"
#include "platform/task.h"
#include "platform/user_identity.h"

namespace Quoventa::Platform {

// Refuses an empty url and one starting with "-" before anything runs, because xdg-open would take
// such an argument as an option.
bool OpenUrl(const std::string& url) {
  if (url.empty() || url.front() == '-') return false;

  LaunchOptions options;
  options.output = ChildOutput::kDiscard;
  // Either id being root counts, so a setuid process whose real user is not root, or a root
  // process that changed only its effective id, still switches.
  if (EffectiveUserId() == 0 || RealUserId() == 0) {
    const std::optional<ConsoleUser> console = CurrentConsoleUser();
    // A console session owned by root is refused as well, since opening there would still run the
    // browser as root.
    if (!console || console->id == 0) return false;
    UserSwitch user;
    std::string error;
    if (!UserSwitchFor(console->id, &user, &error)) return false;
    options.run_as = std::move(user);
  }

  const std::vector<std::string> argv = {SystemPath("/usr/bin/xdg-open"), url};
  ExitReport failure;
  return LaunchDetached(argv, options, nullptr, &failure);
}

}  // namespace Quoventa::Platform
