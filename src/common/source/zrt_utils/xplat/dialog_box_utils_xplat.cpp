// Switches of the external dialog utility.
#include "common/source/zrt_utils/xplat/dialog_box_utils.h"

#include "common/source/zrt_utils/xplat/qv_constants.h"

namespace Quoventa::ZRTUtils::DialogBoxUtils {

// Appends two entries to `args`: "-" joined to the short form that kCmdLineShortCuts gives `name`,
// then `value` unchanged.
void InsertDialogUtilityArgument(const std::string& name, const std::string& value,
                                 std::vector<std::string>& args) {
  const auto& shortcuts = QvDialogUtilityConst::kCmdLineShortCuts;
  const auto found = shortcuts.find(name);
  // A name missing from the map still pushes a switch, the bare "-", so `value` always follows
  // one.
  args.push_back("-" + (found != shortcuts.end() ? found->second : std::string()));
  args.push_back(value);
}

}  // namespace Quoventa::ZRTUtils::DialogBoxUtils
