/*
 * Exercises the process-wide SecureSettingsAPI instance against a trust level written as a binary
 * property list under a scoped platform root. Each test writes a level with WriteTrustLevel and
 * then asks the API. SetUp clears the cache and TearDown uninitializes the instance, because the
 * same instance carries its state from one test into the next. Release builds, where test hooks
 * are off, skip every test.
 */
#include "secure_settings/secure_settings_api_wrapper.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "platform/build_settings.h"
#include "platform/property_list.h"
#include "support/test_support.h"

namespace {

using Quoventa::SecureSettings::SecureSettingsAPI;

void WriteTrustLevel(const QvTest::ScopedPlatformRoot& root, const std::string& level) {
  const std::string folder = root.Host("/Library/Application Support/Quoventa");
  boost::filesystem::create_directories(folder);
  Quoventa::Platform::PlistDictionary dictionary;
  dictionary.SetString("TrustLevel", level);
  ASSERT_TRUE(dictionary.Save(folder + "/Privacy.plist", Quoventa::Platform::PlistFormat::kBinary));
}

class SecureSettingsAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Quoventa::Platform::BuildSettings::TestHooksEnabled()) GTEST_SKIP() << "release build";
    // api_ is the shared singleton, so without this reset an answer cached by an earlier test
    // would leave this test's level unread.
    api_->ResetCache();
  }
  void TearDown() override { api_->UnInitialize(); }

  QvTest::ScopedPlatformRoot root_;
  SecureSettingsAPI* api_ = SecureSettingsAPI::GetInstance();
};

TEST_F(SecureSettingsAPITest, OneInstance) {
  EXPECT_EQ(SecureSettingsAPI::GetInstance(), api_);
  EXPECT_EQ(api_->Initialize("/module/folder"), 0);
}

TEST_F(SecureSettingsAPITest, AnswersStayCachedUntilReset) {
  WriteTrustLevel(root_, "0");
  int64_t value = -1;
  EXPECT_EQ(api_->GetValue(value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(api_->IsDataCollectionAllowed());
  EXPECT_TRUE(api_->IsSystemServiceAllowed());

  // Level 5 is now on disk, but GetValue and the two permissions asked above keep returning their
  // cached level-0 answers.
  WriteTrustLevel(root_, "5");
  EXPECT_EQ(api_->GetValue(value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(api_->IsDataCollectionAllowed());
  EXPECT_TRUE(api_->IsSystemServiceAllowed());
  // A question not asked before sees the new level.
  EXPECT_TRUE(api_->IsInternetConnectionAllowed());

  // Only after ResetCache is the file read again: the value becomes 5 and both permissions turn
  // off.
  api_->ResetCache();
  EXPECT_EQ(api_->GetValue(value), 0);
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(api_->IsDataCollectionAllowed());
  EXPECT_FALSE(api_->IsSystemServiceAllowed());
}

TEST_F(SecureSettingsAPITest, FailedValueIsNotCached) {
  WriteTrustLevel(root_, "abc");
  int64_t value = -1;
  // A level that does not parse gives return code 10 and value 7. That result is not cached, so
  // the read after writing "2" sees 2.
  EXPECT_EQ(api_->GetValue(value), 10);
  EXPECT_EQ(value, 7);
  WriteTrustLevel(root_, "2");
  EXPECT_EQ(api_->GetValue(value), 0);
  EXPECT_EQ(value, 2);
}

TEST_F(SecureSettingsAPITest, FixedAnswers) {
  WriteTrustLevel(root_, "-1");
  EXPECT_FALSE(api_->IsDownloadEnabled());
  EXPECT_FALSE(api_->IsFedRampCloudServiceEnabled());
  EXPECT_TRUE(api_->IsZKSComplianceDataCollectionAllowed());
  EXPECT_FALSE(api_->SecureSettingExists());
}

}  // namespace
