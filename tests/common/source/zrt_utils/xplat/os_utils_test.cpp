/*
 * Checks OSUtils version validation, the supported-version decision against a minimum and an
 * exclusion list, OS version normalising, fixed answers, and the locale taken from LANG.
 * ScopedPlatformRoot maps system paths into a temporary root. SetOSVersion writes the version
 * property list there, so each case sees only the version it sets. Tests that depend on this
 * mapping are skipped unless the build has test hooks.
 */
#include "common/source/zrt_utils/xplat/os_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/build_settings.h"
#include "platform/property_list.h"
#include "support/test_support.h"

namespace {

namespace OSUtils = Quoventa::ZRTUtils::OSUtils;
using Quoventa::Platform::PlistDictionary;
using Quoventa::Platform::PlistFormat;
using QvTest::ScopedEnv;
using QvTest::ScopedPlatformRoot;

// Makes the platform report `productVersion` (nullptr: no version list).
void SetOSVersion(const ScopedPlatformRoot& root, const char* productVersion) {
  // With no file written, the platform finds no version list, and the OS version is unknown.
  if (productVersion == nullptr) return;
  const std::string path = root.Host("/System/Library/CoreServices/SystemVersion.plist");
  QvTest::WriteFile(path, "");
  PlistDictionary list;
  list.SetString("ProductVersion", productVersion);
  // The version goes under the ProductVersion key in an XML property list.
  ASSERT_TRUE(list.Save(path, PlistFormat::kXml));
}

TEST(IsValidVersion, DigitsDotsAndBlanksOnly) {
  struct Case {
    const char* version;
    bool valid;
  } cases[] = {
      {"10.15", true},   {"1..2", true},    {" ", true},      {"11.0 ", true}, {"0", true},
      {"", false},       {"10.15b", false}, {"10,15", false}, {"11.x", false}, {"1\t2", false},
      {"-1", false},     {"\xD9\xA1", false},  // a digit of another script
  };
  // Only ASCII digits, dots and blanks pass. The empty string, tabs, commas, a minus sign and
  // digits of other scripts fail.
  for (const Case& c : cases) EXPECT_EQ(OSUtils::IsValidVersion(c.version, ""), c.valid) << "version=" << c.version;
}

// The cases show the rules. The exclusion list is checked before the minimum, so a version that is
// both excluded and too old reports NOT_SUPPORTED. Entries are trimmed, and empty or invalid ones
// are skipped. "11" matches "11.0.0". Versions compare numerically, so 10.9 is below 10.10. An
// invalid minimum imposes no minimum. An unknown OS version gives BAD_ARGS.
TEST(IsSupportedVersion, ExclusionsFirstThenTheMinimum) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  struct Case {
    const char* os;  // nullptr: no version list, the OS version is unknown
    const char* minVersion;
    const char* excluded;
    ZRTStatus expected;
  } cases[] = {
      {"10.15.7", "", "10.15.7, 11.0", ZRT_STATUS_OS_VERSION_NOT_SUPPORTED},
      {"11.0", "", "10.15.7, 11.0", ZRT_STATUS_OS_VERSION_NOT_SUPPORTED},  // trimmed before comparing
      {"11", "", "11.0.0", ZRT_STATUS_OS_VERSION_NOT_SUPPORTED},
      {"10.15.7", "11.0", "", ZRT_STATUS_OS_VERSION_IS_LOWER},
      {"10.15.7", "10.15", "", ZRT_STATUS_SUCCESS},
      {"10.15.7", "10.15.7", "", ZRT_STATUS_SUCCESS},
      {"12.6.1", "", "12.6", ZRT_STATUS_SUCCESS},
      {"10.15.7", "11.0", "10.15.7", ZRT_STATUS_OS_VERSION_NOT_SUPPORTED},  // excluded and too old
      {"11.2", "", "11.x,11.2", ZRT_STATUS_OS_VERSION_NOT_SUPPORTED},      // 11.x skipped, 11.2 matches
      {"11.2", "", "11.x", ZRT_STATUS_SUCCESS},
      {"11.2", "", ",,11.2,", ZRT_STATUS_OS_VERSION_NOT_SUPPORTED},
      {"10.15.7", "11.x", "", ZRT_STATUS_SUCCESS},  // an invalid minimum imposes none
      {"10.15.7", "11,0", "", ZRT_STATUS_SUCCESS},
      {"10.9", "10.10", "", ZRT_STATUS_OS_VERSION_IS_LOWER},  // numeric, not text order
      {"10.x", "11.0", "10.15.7", ZRT_STATUS_BAD_ARGS},  // a version list that does not answer
      {nullptr, "10.15", "", ZRT_STATUS_BAD_ARGS},
      {nullptr, "", "", ZRT_STATUS_BAD_ARGS},
  };
  for (const Case& c : cases) {
    // A fresh root per case keeps an earlier case's version file from being seen.
    ScopedPlatformRoot root;
    SetOSVersion(root, c.os);
    EXPECT_EQ(OSUtils::IsSupportedVersion(c.minVersion, c.excluded, ""), c.expected)
        << "os=" << (c.os ? c.os : "(unknown)") << " min=" << c.minVersion << " excluded=" << c.excluded;
  }
}

TEST(GetOSVersion, ThreeFieldsOrNothing) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  struct Case {
    const char* productVersion;
    const char* expected;
  } cases[] = {{"14.2", "14.2.0"}, {"10.15.7", "10.15.7"}, {"14", "14.0.0"}, {"14.x", ""}, {nullptr, ""}};
  // A short version is padded to three fields ("14" gives "14.0.0"). An invalid or missing one
  // gives the empty string.
  for (const Case& c : cases) {
    ScopedPlatformRoot root;
    SetOSVersion(root, c.productVersion);
    EXPECT_EQ(OSUtils::GetOSVersion(""), c.expected) << (c.productVersion ? c.productVersion : "(no list)");
  }
}

TEST(OSUtils, FixedAnswers) {
  // These answers are expected whatever machine runs the test.
  EXPECT_EQ(OSUtils::GetOSType(""), "OSTYPE_MAC");
  EXPECT_EQ(OSUtils::GetOSArchitecture(""), "");
  EXPECT_TRUE(OSUtils::Is64BitWindows(""));
}

TEST(GetLocale, PartsJoinedWithHyphens) {
  // Seventy letters show that a long region is kept whole.
  const std::string longLocale = "en_" + std::string(70, 'X');
  struct Case {
    std::optional<std::string> lang;
    std::string expected;
  } cases[] = {
      {"en_GB", "en-GB"},
      {"en_US.UTF-8", "en-US"},
      {"zh-Hans_CN", "zh-Hans-CN"},
      {"de_DE@euro", "de-DE"},
      {"fr_\xC3\xA9", "fr-\xE9"},     // Latin-1 holds it
      {"x_\xE2\x82\xAC", "en-US"},    // outside Latin-1
      {"x_\xFF", "en-US"},            // no valid text at all
      {longLocale, "en-" + std::string(70, 'X')},
      {"C", ""},
      {std::nullopt, ""},
  };
  // The underscore becomes a hyphen, and the encoding and @ modifier are dropped. A character that
  // Latin-1 holds comes back as one Latin-1 byte. Text outside Latin-1, or invalid text, falls
  // back to "en-US". "C" or an unset LANG gives the empty string.
  for (const Case& c : cases) {
    // LC_ALL and LC_MESSAGES take precedence over LANG, so they are cleared for LANG to decide.
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv messages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(OSUtils::GetLocale(""), c.expected) << "LANG=" << c.lang.value_or("(unset)");
  }
}

}  // namespace
