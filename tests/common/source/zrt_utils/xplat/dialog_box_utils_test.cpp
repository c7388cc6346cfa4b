/*
 * Tests DialogBoxUtils. InsertDialogUtilityArgument maps an exact lowercase option name to its
 * short switch and appends the switch, then the value. Unknown names, or names in other cases, get
 * a bare "-". Display with neither DISPLAY nor WAYLAND_DISPLAY set prints the caption, title and
 * message to stderr, one per line. It leaves out the button text and never calls the alert
 * delegate.
 */
#include "common/source/zrt_utils/xplat/dialog_box_utils.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace Quoventa::ZRTUtils;

TEST(InsertDialogUtilityArgument, AppendsSwitchThenValue) {
  struct Case {
    const char* name;
    const char* value;
    const char* expected_switch;
  } cases[] = {
      {"title", "T", "-t"},     {"dialogheader", "D", "-d"}, {"message", "Hello", "-m"},
      {"oktext", "OK", "-o"},   {"lockname", "L", "-l"},     {"iconlevel", "info", "-i"},
      {"canceltext", "C", "-x"}, {"callback", "B", "-b"},
      {"Title", "T", "-"},      {"", "", "-"},               {"unknown", "x", "-"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"existing"};
    DialogBoxUtils::InsertDialogUtilityArgument(c.name, c.value, args);
    EXPECT_EQ(args, (std::vector<std::string>{"existing", c.expected_switch, c.value}))
        << "name=" << c.name;
  }
}

TEST(DialogBoxUtilsDisplay, WithoutDisplayWritesTheTexts) {
  // Both variables are unset, so Display takes its path for when no graphical session is present.
  QvTest::ScopedEnv display("DISPLAY", std::nullopt);
  QvTest::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  int help_calls = 0;
  // The counter proves the delegate is not invoked on that path.
  DialogBoxUtils::SetAlertDelegate([&help_calls] { ++help_calls; }, "");
  testing::internal::CaptureStderr();
  DialogBoxUtils::Display("Caption", "Title", "Message", "Close");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption\nTitle\nMessage\n");
  EXPECT_EQ(help_calls, 0);
}

}  // namespace
