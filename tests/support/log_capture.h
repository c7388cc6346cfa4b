// A fixture that captures the utility log channel for one test: every line
// with its level, and the channel emptied again afterwards. Header-only, for
// tests linked to the core layer or above.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/log_utils.h"

namespace QvTest {

struct LogLine {
  int level;
  std::string text;
};

class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    Quoventa::ZRTUtils::LogUtils::SetupLog("test", [this](int level, const char* text) {
      lines_.push_back({level, text});
    });
  }
  void TearDown() override { Quoventa::ZRTUtils::LogUtils::SetupLog("", nullptr); }

  // The lines written since the last call, which forgets them.
  std::vector<LogLine> TakeLines() {
    std::vector<LogLine> taken;
    taken.swap(lines_);
    return taken;
  }

  std::vector<LogLine> lines_;
};

}  // namespace QvTest
