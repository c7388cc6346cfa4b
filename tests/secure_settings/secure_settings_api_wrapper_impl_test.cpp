/*
 * Checks how the trust level in the privacy property list under the platform root is read by
 * TrustManager and turned by SecureSettingsImpl into a status, a value and the data collection,
 * internet and system service answers. Each row lays down one form of the list in a fresh root,
 * and the table test skips in release builds. The last test covers the impl with no provider
 * library.
 */
#include "secure_settings/secure_settings_api_wrapper_impl.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <optional>

#include "platform/build_settings.h"
#include "platform/property_list.h"
#include "support/test_support.h"
#include "trust_manager/trust_manager.h"

namespace {

using Quoventa::SecureSettings::SecureSettingsImpl;
using Quoventa::SysConfig::TrustManager;

// A host path, placed under the platform root through ScopedPlatformRoot::Host.
const char kPrivacy[] = "/Library/Application Support/Quoventa/Privacy.plist";

// How the privacy property list is laid down for one row.
enum class Stored { kNone, kString, kInteger, kOtherKey, kGarbage, kFolder };

// kNone, kGarbage and kFolder return before saving; kFolder puts a folder where the file belongs,
// so the path exists but cannot be read as a list.
void LayDown(const QvTest::ScopedPlatformRoot& root, Stored stored, const std::string& text) {
  const std::string path = root.Host(kPrivacy);
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  Quoventa::Platform::PlistDictionary dictionary;
  switch (stored) {
    case Stored::kNone: return;
    case Stored::kGarbage: QvTest::WriteFile(path, "this is no property list"); return;
    case Stored::kFolder: boost::filesystem::create_directories(path); return;
    case Stored::kString: dictionary.SetString("TrustLevel", text); break;
    // An integer where a string is read, so the key is present with the wrong type.
    case Stored::kInteger: dictionary.SetInteger("TrustLevel", 3); break;
    case Stored::kOtherKey: dictionary.SetString("Other", "3"); break;
  }
  std::string error;
  ASSERT_TRUE(dictionary.Save(path, Quoventa::Platform::PlistFormat::kXml, &error)) << error;
}

TEST(TrustLevel, Table) {
  if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
  struct Case {
    Stored stored;
    const char* text;
    int trust_status;          // TrustManager::GetTrustValue
    std::optional<int> trust;  // its value; nullopt: left as it was
    int value_status;          // SecureSettingsImpl::GetValue
    int64_t value;
    bool data, internet, service;  // the three answers
  } cases[] = {
      {Stored::kNone, "", 0, 0, 0, 0, true, true, true},
      {Stored::kOtherKey, "", 0, 0, 0, 0, true, true, true},
      {Stored::kString, "", 0, 0, 0, 0, true, true, true},
      {Stored::kString, "0", 0, 0, 0, 0, true, true, true},
      {Stored::kString, "3", 0, 3, 0, 3, false, false, true},
      {Stored::kString, "4", 0, 4, 0, 4, true, true, false},
      {Stored::kString, "-1", 0, -1, 0, 7, false, false, false},
      {Stored::kString, "5x", 0, 5, 0, 5, false, true, false},
      {Stored::kString, " 2", 0, 2, 0, 2, true, false, true},
      // A trust level that is there but cannot be read restricts everything.
      {Stored::kString, "abc", 5, std::nullopt, 10, 7, false, false, false},
      {Stored::kString, "99999999999", 5, std::nullopt, 10, 7, false, false, false},
      {Stored::kInteger, "", 8, std::nullopt, 1, 7, false, false, false},
      {Stored::kGarbage, "", 8, std::nullopt, 1, 7, false, false, false},
      {Stored::kFolder, "", 8, std::nullopt, 1, 7, false, false, false},
  };
  for (const Case& c : cases) {
    QvTest::ScopedPlatformRoot root;
    LayDown(root, c.stored, c.text);
    const std::string row =
        "stored=" + std::to_string(static_cast<int>(c.stored)) + " text=" + c.text;

    // Sentinels: trust must keep 1234 after a failed read, while value is always written, with 7
    // on every failure.
    int trust = 1234;
    EXPECT_EQ(TrustManager::GetTrustValue(trust), c.trust_status) << row;
    EXPECT_EQ(trust, c.trust.value_or(1234)) << row;

    SecureSettingsImpl impl;
    int64_t value = -99;
    EXPECT_EQ(impl.GetValue(value), c.value_status) << row;
    EXPECT_EQ(value, c.value) << row;
    // The rows fit each bit of value turning off one answer: 1 data collection, 2 internet, 4
    // system service. E.g. "5x" reads as 5 = 1+4, so data and service are off, and "-1" gives 7,
    // so all three are off.
    EXPECT_EQ(impl.IsDataCollectionAllowed(), c.data) << row;
    EXPECT_EQ(impl.IsInternetConnectionAllowed(), c.internet) << row;
    EXPECT_EQ(impl.IsSystemServiceAllowed(), c.service) << row;
    // Fixed answers, whatever the level.
    EXPECT_FALSE(impl.IsDownloadEnabled()) << row;
    EXPECT_FALSE(impl.IsFedRampCloudServiceEnabled()) << row;
    EXPECT_TRUE(impl.IsZKSComplianceDataCollectionAllowed()) << row;
    EXPECT_FALSE(impl.SecureSettingExists()) << row;
  }
}

TEST(TrustStatusToSecureStatus, Table) {
  struct Case {
    int trust_status;
    int expected;
  } cases[] = {{0, 0}, {5, 10}, {8, 1}, {1, 0}, {-1, 0}};
  // Only 5 and 8 change: 5 becomes 10 and 8 becomes 1; 0 and every other status give 0.
  for (const Case& c : cases) {
    EXPECT_EQ(Quoventa::SecureSettings::TrustStatusToSecureStatus(c.trust_status), c.expected)
        << "trust status=" << c.trust_status;
  }
}

TEST(SecureSettingsImpl, WithoutProviderNothingIsLoaded) {
  SecureSettingsImpl impl;
  bool initialized = false;
  // With no provider present, Initialize returns 0 yet leaves initialized false.
  EXPECT_EQ(impl.Initialize("/some/folder", initialized), 0);
  EXPECT_FALSE(initialized);
  impl.InitializeFunctionHandles();
  // No library: no symbol, not even one the process itself has.
  EXPECT_EQ(impl.GetFuncHandle("malloc"), nullptr);
  EXPECT_EQ(impl.SetSecureLogger(), 8);
  int calls = 0;
  impl.SetLogger([&calls](int, const char*) { ++calls; });
  // The static callback forwards to the logger last set; SecureSettingExists logs nothing here,
  // and after SetLogger(nullptr) lines are dropped.
  SecureSettingsImpl::LoggerCallback(3, "line");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(impl.SecureSettingExists());
  EXPECT_EQ(calls, 1);
  impl.SetLogger(nullptr);
  SecureSettingsImpl::LoggerCallback(3, "line");
  EXPECT_EQ(calls, 1);
  // Unload must be callable with nothing loaded.
  impl.Unload();
}

}  // namespace
