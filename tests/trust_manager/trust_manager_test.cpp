/*
 * Tests the static helpers of TrustManager. A table drives the string-to-integer conversion.
 * Another table reads keys from a property list written with PlistDictionary, including a
 * non-plist file and a missing one, and also checks file existence. A FIFO standing where the list
 * belongs is checked inside a child process with a time limit, so a blocking call shows up as a
 * failed test rather than a hang.
 */
#include "trust_manager/trust_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/property_list.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using Quoventa::SysConfig::TrustManager;

// The table accepts leading spaces, a sign and trailing junk, and treats the empty string as 0.
// Non-numeric text, a bare sign and 2147483648 fail and leave out untouched.
TEST(ConvertStringToInt, Table) {
  struct Case {
    const char* text;
    bool ok;
    int out;  // expected; 77 (untouched) when not ok
  } cases[] = {
      {"", true, 0},
      {"3", true, 3},
      {"-1", true, -1},
      {"5x", true, 5},
      {" 7", true, 7},
      {"+4", true, 4},
      {"abc", false, 77},
      {"x5", false, 77},
      {"-", false, 77},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 77},
  };
  for (const Case& c : cases) {
    // Resetting to 77 each time catches a failed conversion that still writes out.
    int out = 77;
    EXPECT_EQ(TrustManager::ConvertStringToInt(c.text, out), c.ok) << "text=" << c.text;
    EXPECT_EQ(out, c.out) << "text=" << c.text;
  }
}

TEST(GetPlistData, Table) {
  QvTest::TempDir dir;
  const std::string plist = dir.Join("Privacy.plist");
  Quoventa::Platform::PlistDictionary dictionary;
  dictionary.SetString("TrustLevel", "3");
  // TrustLevel is stored as a string and Number as an integer. The table expects only the string
  // value to be read.
  dictionary.SetInteger("Number", 3);
  ASSERT_TRUE(dictionary.Save(plist, Quoventa::Platform::PlistFormat::kXml));
  // This file is not a property list, so reading from it must fail.
  QvTest::WriteFile(dir.Join("garbage.plist"), "garbage");
  struct Case {
    std::string path;
    const char* key;
    bool ok;
    const char* value;
  } cases[] = {
      {plist, "TrustLevel", true, "3"},
      {plist, "Number", false, "unchanged"},
      {plist, "Missing", false, "unchanged"},
      {dir.Join("garbage.plist"), "TrustLevel", false, "unchanged"},
      {dir.Join("none.plist"), "TrustLevel", false, "unchanged"},
  };
  for (const Case& c : cases) {
    // The sentinel reveals any write to value on a failing call.
    std::string value = "unchanged";
    EXPECT_EQ(TrustManager::GetPlistData(c.path, c.key, value), c.ok) << c.path << " " << c.key;
    EXPECT_EQ(value, c.value) << c.path << " " << c.key;
  }
  EXPECT_TRUE(TrustManager::IsFileExists(plist));
  EXPECT_FALSE(TrustManager::IsFileExists(dir.Join("none.plist")));
}

// A FIFO in the privacy list's place blocked the existence check for ever.
// Run under a watchdog, so that a regression fails instead of hanging.
TEST(IsFileExists, AFifoNeitherBlocksNorReads) {
  QvTest::TempDir dir;
  const std::string fifo = dir.Join("Privacy.plist");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The lambda's result becomes the child's status: 0 only when the FIFO counts as existing and
  // reading TrustLevel from it fails.
  const std::optional<int> status = QvTest::RunInChildWithin(20000, [&] {
    std::string value;
    return TrustManager::IsFileExists(fifo) &&
                   !TrustManager::GetPlistData(fifo, "TrustLevel", value)
               ? 0
               : 1;
  });
  // No value means the child did not finish within the limit.
  ASSERT_TRUE(status.has_value()) << "the check blocked on the FIFO";
  EXPECT_EQ(*status, 0);
}

}  // namespace
