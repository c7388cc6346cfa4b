#include "common/source/zrt_utils/xplat/file_utils_threads.h"

#include <gtest/gtest.h>

#include <climits>

#include "common/source/zrt_utils/xplat/process_utils_threads.h"
#include "support/log_capture.h"

namespace {

using namespace Quoventa::ZRTUtils;

TEST(ExtractionThreadCount, ThreadsAndBatchSizeAcrossBatchesAndMachines) {
  struct Case {
    EntityBatch batch;
    unsigned int count;
    unsigned int hardware;  // hardware threads of the machine
    unsigned int threeArgumentThreads;
    unsigned int threads;
    unsigned int batchSize;
  } cases[] = {
      // Plain batches: the machine does not matter.
      {{100, 4, 7, false}, 1000, 16, 4, 4, 100},
      {{100, 4, 7, false}, 250, 16, 2, 2, 100},
      {{100, 4, 7, false}, 150, 16, 2, 2, 75},   // one request's worth: still two threads
      {{100, 4, 7, false}, 8, 16, 2, 1, 4},      // batches of at most five run on one thread
      {{100, 4, 7, false}, 1, 16, 1, 1, 1},
      {{100, 4, 7, false}, 2, 16, 2, 1, 1},
      {{3, 4, 7, false}, 1000, 16, 4, 1, 3},
      // Never 0 threads, never more than the caller's maximum.
      {{100, 4, 7, false}, 0, 16, 1, 1, 100},
      {{100, 1, 7, false}, 150, 16, 1, 1, 75},
      {{100, 0, 7, false}, 1000, 16, 1, 1, 100},
      // A batch size of 0 counts as 1 instead of dividing by zero.
      {{0, 4, 7, false}, 1000, 16, 4, 1, 1},
      {{0, 4, 7, false}, 0, 16, 1, 1, 1},
      // Adaptive batches grow to the machine only when there is much work.
      {{100, 2, 7, true}, 1000, 16, 2, 2, 500},  // scaled to 600 and 7
      {{100, 2, 7, true}, 400, 16, 2, 2, 100},   // not more than 2 × 100 × 2: unchanged
      {{100, 2, 7, true}, 5000, 64, 5, 5, 900},  // scaled to 900 and 10
      {{100, 8, 7, true}, 100000, 16, 8, 8, 100},  // the machine's 7 is not more than 8
      {{0, 2, 7, true}, 1000, 16, 2, 2, 500},      // scaled to 500 and 7 before any division
      {{100, 2, 7, true}, UINT_MAX, 16, 2, 2, 600},  // count + 1 wraps to 0
  };
  for (const auto& c : cases) {
    const unsigned int cap = ProcessUtils::detail::MaxThreadCountForHardwareThreads(c.hardware);
    unsigned int batchSize = 12345;
    EXPECT_EQ(detail::ExtractionThreadCount(c.batch, c.count, cap), c.threeArgumentThreads)
        << "batch=" << c.batch.batchSize << "/" << c.batch.maxThreadCount << " count=" << c.count
        << " hardware=" << c.hardware;
    EXPECT_EQ(detail::ExtractionThreadCountAndBatchSize(c.batch, c.count, cap, batchSize),
              c.threads)
        << "batch=" << c.batch.batchSize << "/" << c.batch.maxThreadCount << " count=" << c.count
        << " hardware=" << c.hardware;
    EXPECT_EQ(batchSize, c.batchSize)
        << "batch=" << c.batch.batchSize << "/" << c.batch.maxThreadCount << " count=" << c.count
        << " hardware=" << c.hardware;
  }
}

TEST(ScaleEntityBatch, ScalesOnlyAdaptiveBatchesAndKeepsTheRest) {
  struct Case {
    EntityBatch batch;
    unsigned int count;
    unsigned int cap;
    EntityBatch scaled;
  } cases[] = {
      {{100, 2, 42, true}, 1000, 7, {600, 7, 42, true}},
      {{100, 2, 42, false}, 1000, 7, {100, 2, 42, false}},
      {{100, 2, 42, true}, 400, 7, {100, 2, 42, true}},
      {{100, 7, 42, true}, 100000, 7, {100, 7, 42, true}},
      {{0, 3, 9, false}, 10, 7, {1, 3, 9, false}},
  };
  for (const auto& c : cases) {
    const EntityBatch scaled = detail::ScaleEntityBatch(c.batch, c.count, c.cap);
    EXPECT_EQ(scaled.batchSize, c.scaled.batchSize) << "count=" << c.count;
    EXPECT_EQ(scaled.maxThreadCount, c.scaled.maxThreadCount) << "count=" << c.count;
    EXPECT_EQ(scaled.userValue, c.scaled.userValue) << "count=" << c.count;
    EXPECT_EQ(scaled.adaptive, c.scaled.adaptive) << "count=" << c.count;
  }
}

class SizingLog : public QvTest::CapturedLog {};

TEST_F(SizingLog, FiveArgumentFormHandsBackUserValueAndLogsTheAllocation) {
  unsigned int batchSize = 0;
  unsigned int userValue = 0;
  const EntityBatch batch{100, 4, 77, false};
  EXPECT_EQ(FileUtils::GetMaxExtractionThreadCount(batch, 150u, batchSize, userValue, "TAG"), 2u);
  EXPECT_EQ(batchSize, 75u);
  EXPECT_EQ(userValue, 77u);
  const auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LOGLEVEL_INFO);
  EXPECT_EQ(lines[0].text,
            "[ GetMaxExtractionThreadCount ]  TAG Threads Allocated: 2 BatchSize: 75 ");

  const EntityBatch same = FileUtils::GetMaxThreadsAndBatchSizePerRequest(batch, 150u, "");
  EXPECT_EQ(same.batchSize, 100u);
  EXPECT_EQ(same.userValue, 77u);
  EXPECT_FALSE(same.adaptive);
  EXPECT_EQ(FileUtils::GetMaxExtractionThreadCount(batch, 150u, ""), 2u);
}

}  // namespace
