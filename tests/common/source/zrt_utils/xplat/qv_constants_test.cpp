#include "common/source/zrt_utils/xplat/qv_constants.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Constants, CasePairsDifferOnlyInFirstLetter) {
  EXPECT_EQ(QvJORVInstallerConst::kLocation, "location");
  EXPECT_EQ(QvConst::kLocationKey, "Location");
  EXPECT_EQ(QvJORVInstallerConst::kVersion, "version");
  EXPECT_EQ(QvConst::kVersionKey, "Version");
}

TEST(Constants, ExactLengths) {
  EXPECT_EQ(QvConst::kOSSpace, " ");
  EXPECT_TRUE(QvConst::kEmptyString.empty());
  EXPECT_TRUE(QvConst::kEmptyOSString.empty());
  ASSERT_EQ(QvConditionEvaluatorConst::kEscapeSequence.size(), 2u);
  EXPECT_EQ(QvConditionEvaluatorConst::kEscapeSequence[0], '\\');
  EXPECT_EQ(QvConditionEvaluatorConst::kEscapeSequence[1], '"');
}

TEST(Constants, TableLookups) {
  EXPECT_EQ(ClientState::kOSTypeMap.at(static_cast<ClientState::OSType>(1)), "OSTYPE_MAC");
  EXPECT_THROW(ClientState::kOSTypeMap.at(static_cast<ClientState::OSType>(3)), std::out_of_range);

  for (int absent : {0, 1, 2, 4}) {
    EXPECT_EQ(QvIMConst::kMockProgressValueMap.count(static_cast<QvIMConst::PackageType>(absent)), 0u)
        << absent;
  }
  EXPECT_EQ(QvIMConst::kMockProgressValueMap.size(), 8u);

  const auto& shortcuts = QvDialogUtilityConst::kCmdLineShortCuts;
  EXPECT_EQ(shortcuts.at("title"), "t");
  EXPECT_EQ(shortcuts.at(QvDialogUtilityConst::kCallback), "b");
  EXPECT_EQ(shortcuts.count("nosuchoption"), 0u);
}

}  // namespace
