// Alert functions: one modal alert with a single button and an optional help
// button, and the command-line switches of an external dialog utility.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Quoventa::ZRTUtils::DialogBoxUtils {

// Shows a modal alert and returns when it has been closed. `caption` is the
// window's title, `title` the bold message, `message` the text under it and
// `buttonText` the one button. `iconLevel` "info" (exactly) gives the
// information icon, anything else the caution icon. While a help callback is
// stored (SetAlertDelegate) the alert has a help button that calls it.
// The two callbacks and `last` are not used on this platform.
// Without a display the texts go to standard error and the call returns at once.
void Display(const std::string& caption, const std::string& title, const std::string& message,
             const std::string& buttonText, const std::function<void()>& firstCallback = [] {},
             const std::function<void()>& secondCallback = [] {},
             const std::string& iconLevel = std::string(), const std::string& last = std::string());

// Stores a copy of `callback` as the help callback of every later alert,
// replacing the one stored before. `tag` is not used.
void SetAlertDelegate(const std::function<void()>& callback, const std::string& tag);

// Appends "-" + the one-letter switch of option `name` and then `value`.
// Example: ("message", "Hello") ⇒ args += {"-m", "Hello"};
//          ("unknown", "x") ⇒ args += {"-", "x"}.
void InsertDialogUtilityArgument(const std::string& name, const std::string& value,
                                 std::vector<std::string>& args);

}  // namespace Quoventa::ZRTUtils::DialogBoxUtils
