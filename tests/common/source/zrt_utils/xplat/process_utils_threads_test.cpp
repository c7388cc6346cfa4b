#include "common/source/zrt_utils/xplat/process_utils_threads.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

namespace {

using namespace Quoventa::ZRTUtils;

TEST(MaxThreadCountForHardwareThreads, CapAcrossMachines) {
  struct Case {
    unsigned int hardware;
    unsigned int cap;
  } cases[] = {
      {0, 2},  {1, 2},   {6, 2},   {7, 3},          {8, 3},  {9, 4},
      {10, 4}, {15, 7},  {16, 7},  {20, 9},         {21, 10}, {22, 10},
      {64, 10}, {UINT_MAX / 2, 10}, {1u << 31, 2}, {UINT_MAX, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessUtils::detail::MaxThreadCountForHardwareThreads(c.hardware), c.cap)
        << "hardware=" << c.hardware;
  }
  EXPECT_EQ(ProcessUtils::GetMaxThreadCountForSystem(),
            ProcessUtils::detail::MaxThreadCountForHardwareThreads(
                std::thread::hardware_concurrency()));
}

}  // namespace
