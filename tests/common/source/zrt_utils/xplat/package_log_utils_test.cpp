/*
 * Checks GetPackageLogDirectory. It names a folder under the base from the package's second field
 * and its fourth field, turning blanks into underscores and removing separators. It creates the
 * folder and reports it through the out parameter. On a false result the out parameter is left as
 * it was. All cases share one base that the first call creates, and the mode checks run after
 * every case has been made.
 */
#include "common/source/zrt_utils/xplat/package_log_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

using Quoventa::ZRTUtils::LogUtils::GetPackageLogDirectory;
using QvTest::ModeOf;

TEST(GetPackageLogDirectory, Cases) {
  QvTest::TempDir dir;
  const std::string base = dir.Join("logs/new");  // missing: made on the first call
  QvTest::WriteFile(dir.Join("logs/taken"), "a file");
  QvTest::WriteFile(dir.Join("not_a_folder"), "");
  struct Case {
    const char* name;
    QvIMConst::PackageInfo package;
    std::string base;
    std::string folder;  // expected logFolder; "untouched" for a false result
  } cases[] = {
      {"blanks become underscores, the fourth field is added", {"", "My App", "", "2.0"}, base, base + "/My_App_2.0"},
      {"a fourth field already in the name", {"", "Tool 2.0", "", "2.0"}, base, base + "/Tool_2.0"},
      {"no fourth field", {"", "My App", "", ""}, base, base + "/My_App"},
      {"separators are removed from the name", {"", "../../etc", "", ""}, base, base + "/....etc"},
      {"separators are removed from the fourth field", {"", "a", "", "/../x"}, base, base + "/a_..x"},
      {"a name that would be the folder above", {"", "..", "", ""}, base, "untouched"},
      {"a name that would be the folder itself", {"", ".", "", ""}, base, "untouched"},
      {"an empty name", {"", "/", "", ""}, base, "untouched"},
      {"too few fields", {"", "App", ""}, base, "untouched"},
      {"an existing entry is taken as it is", {"", "taken", "", ""}, dir.Join("logs"), dir.Join("logs/taken")},
      {"a folder that cannot be made", {"", "App", "", ""}, dir.Join("not_a_folder"), "untouched"},
  };
  for (const auto& c : cases) {
    // Resetting the out value for each case shows that a false result writes nothing.
    std::string folder = "untouched";
    // The fourth field is not appended when the name already contains it: "Tool 2.0" with "2.0"
    // gives Tool_2.0. A name reduced to ".", ".." or nothing is refused.
    EXPECT_EQ(GetPackageLogDirectory(c.package, c.base, folder), c.folder != "untouched") << "case=" << c.name;
    EXPECT_EQ(folder, c.folder) << "case=" << c.name;
  }
  // Only the last folder is given mode 0777. Its parents keep 0755, and an existing entry keeps
  // its own 0644.
  EXPECT_EQ(ModeOf(base + "/My_App_2.0"), 0777);  // the last folder is opened up
  EXPECT_EQ(ModeOf(base), 0755);                  // the folders above keep the default
  EXPECT_EQ(ModeOf(dir.Join("logs/taken")), 0644);
}

}  // namespace
