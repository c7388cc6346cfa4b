/*
 * Tests three readers of the machine's settings: OperatingSystemVersion, which reads
 * ProductVersion from a version list found under the platform root, LocalePreference, which reads
 * the locale variables, and Utf8ToLatin1. ScopedPlatformRoot and ScopedEnv give each case its own
 * root or environment and undo it at the end of the scope. The version tests skip when
 * BuildSettings::TestHooksEnabled() is false.
 */
#include "platform/os_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/build_settings.h"
#include "platform/property_list.h"
#include "support/test_support.h"

namespace {

using Quoventa::Platform::LocalePreference;
using Quoventa::Platform::OperatingSystemVersion;
using Quoventa::Platform::PlistDictionary;
using Quoventa::Platform::PlistFormat;
using Quoventa::Platform::Utf8ToLatin1;
using QvTest::ScopedEnv;
using QvTest::ScopedPlatformRoot;

const char kVersionList[] = "/System/Library/CoreServices/SystemVersion.plist";

// A version has one to three dot-separated decimal parts, and missing parts count as 0. Leading
// zeros are read, so "013.04.01" gives 13.4.1. Each part must fit an int: 2147483647 is accepted
// and 2147483648 is refused. An empty part, a fourth part, a letter, a sign or a blank gives no
// answer.
TEST(OperatingSystemVersion, ReadsProductVersionUnderThePlatformRoot) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  struct Case {
    const char* product_version;  // nullptr: no list at all
    bool answers;
    int major, minor, patch;
  } cases[] = {
      {"10.15.7", true, 10, 15, 7},
      {"14.2", true, 14, 2, 0},
      {"14", true, 14, 0, 0},
      {"013.04.01", true, 13, 4, 1},
      {"2147483647.0.0", true, 2147483647, 0, 0},
      {"2147483648.0", false, 0, 0, 0},
      {"10.15.7.1", false, 0, 0, 0},
      {"14.x", false, 0, 0, 0},
      {"14..1", false, 0, 0, 0},
      {"14.2.", false, 0, 0, 0},
      {" 14.2", false, 0, 0, 0},
      {"-1.0", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {nullptr, false, 0, 0, 0},  // a plain Linux machine: no OS version, not the kernel's
  };
  for (const Case& c : cases) {
    const std::string label = c.product_version ? c.product_version : "(no list)";
    // A fresh root per case, so the nullptr case sees no list left by an earlier case.
    ScopedPlatformRoot root;
    if (c.product_version != nullptr) {
      PlistDictionary list;
      list.SetString("ProductName", "macOS");
      list.SetString("ProductVersion", c.product_version);
      QvTest::WriteFile(root.Host(kVersionList), "");
      ASSERT_TRUE(list.Save(root.Host(kVersionList), PlistFormat::kXml));
    }
    const auto version = OperatingSystemVersion();
    ASSERT_EQ(version.has_value(), c.answers) << "ProductVersion=" << label;
    if (!version) continue;
    EXPECT_EQ(version->major, c.major) << "ProductVersion=" << label;
    EXPECT_EQ(version->minor, c.minor) << "ProductVersion=" << label;
    EXPECT_EQ(version->patch, c.patch) << "ProductVersion=" << label;
  }
}

// A ProductVersion stored as an integer gives no answer rather than being converted. This test
// saves in binary form, so both forms are read across the two tests.
TEST(OperatingSystemVersion, NoAnswerForAValueOfAnotherType) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  ScopedPlatformRoot root;
  PlistDictionary list;
  list.SetInteger("ProductVersion", 14);
  QvTest::WriteFile(root.Host(kVersionList), "");
  ASSERT_TRUE(list.Save(root.Host(kVersionList), PlistFormat::kBinary));
  EXPECT_FALSE(OperatingSystemVersion().has_value());
}

// LC_ALL comes before LC_MESSAGES, which comes before LANG, and an empty value is skipped. The
// first value that is set decides the result even when it is "C" or "POSIX", so LC_ALL=C gives no
// preference rather than falling back to LANG. The ".codeset" and "@modifier" parts are cut, so
// "sr_RS.UTF-8@latin" gives "sr_RS", and ".UTF-8" leaves nothing.
TEST(LocalePreference, FirstSetVariableWithoutCodesetOrModifier) {
  struct Case {
    const char* lc_all;  // nullptr: unset
    const char* lc_messages;
    const char* lang;
    const char* expected;  // nullptr: no preference
  } cases[] = {
      {nullptr, nullptr, "en_GB.UTF-8", "en_GB"},
      {nullptr, nullptr, "de_DE@euro", "de_DE"},
      {nullptr, nullptr, "sr_RS.UTF-8@latin", "sr_RS"},
      {nullptr, nullptr, "zh-Hans_CN", "zh-Hans_CN"},
      {nullptr, "fr_FR.UTF-8", "en_US.UTF-8", "fr_FR"},
      {"ja_JP", "fr_FR", "en_US", "ja_JP"},
      {"", "", "en_US", "en_US"},  // empty counts as unset
      {"C", nullptr, "de_DE", nullptr},
      {"POSIX", "fr_FR", nullptr, nullptr},
      {nullptr, "C.UTF-8", "de_DE", nullptr},
      {nullptr, nullptr, ".UTF-8", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  // Quotes a set value so that an empty string shows differently from an unset variable in failure
  // messages.
  const auto show = [](const char* v) { return v ? std::string("\"") + v + "\"" : std::string("unset"); };
  for (const Case& c : cases) {
    // nullopt unsets the variable for this case, and it is restored when the ScopedEnv goes out of
    // scope.
    ScopedEnv all("LC_ALL", c.lc_all ? std::optional<std::string>(c.lc_all) : std::nullopt);
    ScopedEnv messages("LC_MESSAGES", c.lc_messages ? std::optional<std::string>(c.lc_messages) : std::nullopt);
    ScopedEnv lang("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
    const std::string label = "LC_ALL=" + show(c.lc_all) + " LC_MESSAGES=" + show(c.lc_messages) +
                              " LANG=" + show(c.lang);
    const auto locale = LocalePreference();
    ASSERT_EQ(locale.has_value(), c.expected != nullptr) << label;
    if (locale) {
      EXPECT_EQ(*locale, c.expected) << label;
    }
  }
}

// Each UTF-8 sequence is decoded, and the result is accepted only if every code point is at most
// U+00FF, which is then one byte. For example, C3 A9 carries the bits 00011 and 101001, which give
// E9. Malformed input gives nullopt, never a partial string.
TEST(Utf8ToLatin1, OnlyCharactersUpToFF) {
  struct Case {
    std::string utf8;
    std::optional<std::string> latin1;
  } cases[] = {
      {"en_US", "en_US"},
      {"", ""},
      {"fr_\xC3\xA9t\xC3\xA9", "fr_\xE9t\xE9"},
      {"\xC2\x80\xC3\xBF", "\x80\xFF"},
      {"\xC4\x80", std::nullopt},          // U+0100
      {"\xE2\x82\xAC", std::nullopt},      // the euro sign
      {"\xF0\x9F\x98\x80", std::nullopt},  // outside the basic plane
      {"\xC3", std::nullopt},              // cut off
      {"\xC3(", std::nullopt},             // no continuation byte
      {"\xC1\xA9", std::nullopt},          // overlong form of an ASCII letter
      {"\xA9", std::nullopt},              // stray continuation byte
      {"\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1) << "utf8=" << ::testing::PrintToString(c.utf8);
  }
}

}  // namespace
