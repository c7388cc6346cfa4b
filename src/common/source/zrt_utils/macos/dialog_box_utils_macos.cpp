// The alert over the platform layer, and its help callback.
#include "common/source/zrt_utils/xplat/dialog_box_utils.h"
#include "common/source/zrt_utils/xplat/qv_constants.h"
#include "platform/alert.h"

namespace Quoventa::ZRTUtils::DialogBoxUtils {
namespace {

// The help callback; empty at start-up, replaced by SetAlertDelegate and
// never cleared.
std::function<void()>& HelpActionCallback() {
  static std::function<void()> gHelpActionCallback;
  return gHelpActionCallback;
}

// What the help button does: call the stored callback when there is one.
void HelpAction() {
  if (const auto& callback = HelpActionCallback()) callback();
}

}  // namespace

void SetAlertDelegate(const std::function<void()>& callback, const std::string& /*tag*/) {
  HelpActionCallback() = callback;
}

void Display(const std::string& caption, const std::string& title, const std::string& message,
             const std::string& buttonText, const std::function<void()>& /*firstCallback*/,
             const std::function<void()>& /*secondCallback*/, const std::string& iconLevel,
             const std::string& /*last*/) {
  Platform::AlertOptions options;
  options.caption = caption;
  options.title = title;
  options.informative = message;
  options.button = buttonText;
  options.info_icon = iconLevel == QvDialogUtilityConst::kIconLevelInfo;
  if (HelpActionCallback()) options.help = HelpAction;
  Platform::ShowAlert(options);
}

}  // namespace Quoventa::ZRTUtils::DialogBoxUtils
