// The modal alert: a GTK message dialog where a display can be opened, else the
// same texts on standard error.
#pragma once

#include <functional>
#include <string>

namespace Quoventa::Platform {

struct AlertOptions {
  std::string caption;      // the window's title
  std::string title;        // the bold primary text
  std::string informative;  // the secondary text under it
  std::string button;       // the one button that closes the alert
  bool info_icon = false;   // true: information icon; false: caution icon
  // When set, the alert has a help button that calls it and leaves the alert
  // open.
  std::function<void()> help;
};

// How the alert was shown.
enum class AlertResult {
  kWindow,     // a window was shown and closed by the user
  kTextOnly,   // no display: the texts went to standard error
};

// Shows the alert and returns when it has been closed. GTK is loaded only
// here, on first use, so a run that never shows an alert does not load it.
// Without a display (no DISPLAY or WAYLAND_DISPLAY, or GTK cannot open it)
// the texts are written to standard error and the call returns at once,
// without waiting for input.
AlertResult ShowAlert(const AlertOptions& options);

}  // namespace Quoventa::Platform
