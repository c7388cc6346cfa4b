// FileUtils: how many threads and how large a batch to use for extracting a
// number of entities.
#include "common/source/zrt_utils/xplat/file_utils_threads.h"

#include <algorithm>

#include "common/source/zrt_utils/xplat/log_utils.h"
#include "common/source/zrt_utils/xplat/process_utils_threads.h"

namespace Quoventa::ZRTUtils {

namespace detail {
namespace {

// The sizing's raw answer, before the bounds.
unsigned int RawThreadCount(const EntityBatch& scaled, unsigned int count) {
  // `batchSize` is never 0 here, because ScaleEntityBatch raises 0 to 1. Example: count 250 with
  // batch size 100 gives 251 / 100 = 2 requests.
  const unsigned int requests = (count + 1) / scaled.batchSize;
  if (requests > scaled.maxThreadCount) return scaled.maxThreadCount;
  // One request or none, but several entities, still gets two threads. Example: count 150, batch
  // size 100 gives 151 / 100 = 1, so 2 is returned. A maxThreadCount of 1 is enforced later by
  // Bounded, not here.
  if (requests <= 1 && count > 1) return 2;
  // A count of 0 returns `requests`, which is 0 unless the batch size is 1; Bounded then raises 0
  // to 1.
  return count == 1 ? 1 : requests;
}

// Never 0 threads, never more than the caller allowed.
unsigned int Bounded(unsigned int threads, const EntityBatch& scaled) {
  // The upper bound is taken as at least 1 so that it is never below the lower bound, which
  // std::clamp requires.
  return std::clamp(threads, 1u, std::max(scaled.maxThreadCount, 1u));
}

}  // namespace

EntityBatch ScaleEntityBatch(const EntityBatch& batch, unsigned int count,
                             unsigned int machineCap) {
  // Starts from a copy, so `userValue` and `adaptive` pass through unchanged and a non-adaptive
  // batch keeps its numbers.
  EntityBatch scaled = batch;
  if (batch.adaptive) {
    const unsigned int b = batch.batchSize;
    const unsigned int t = batch.maxThreadCount;
    // Scaling happens only for a large workload on a machine that allows more threads. Example: b
    // 100, t 2, count 1000 > 400, cap 7 gives batch size 100 + 100 × 5 = 600 and 7 threads.
    if (count > 2 * b * t && machineCap > t) {
      scaled.batchSize = b + 100 * (machineCap - t);
      scaled.maxThreadCount = machineCap;
    }
  }
  // Applies to both paths, so RawThreadCount never divides by zero.
  if (scaled.batchSize == 0) scaled.batchSize = 1;
  return scaled;
}

unsigned int ExtractionThreadCount(const EntityBatch& batch, unsigned int count,
                                   unsigned int machineCap) {
  const EntityBatch scaled = ScaleEntityBatch(batch, count, machineCap);
  // Bounded is applied after RawThreadCount because the raw answer can be 0 (count 0) or 2 with a
  // maximum of 1.
  return Bounded(RawThreadCount(scaled, count), scaled);
}

unsigned int ExtractionThreadCountAndBatchSize(const EntityBatch& batch, unsigned int count,
                                               unsigned int machineCap, unsigned int& batchSize) {
  const EntityBatch scaled = ScaleEntityBatch(batch, count, machineCap);
  const unsigned int b = scaled.batchSize;
  unsigned int threads = RawThreadCount(scaled, count);
  batchSize = b;
  // Fewer entities than two batches are split in half, rounded up; `threads` is already 2 from
  // RawThreadCount. Example: 150 with b 100 gives 75. Counts up to 10 give halves of 5 or less and
  // run on one thread.
  if (count >= 2 && count < 2 * b) {
    batchSize = (count + 1) / 2;
    if (batchSize <= 5) threads = 1;
  } else if (count == 1) {
    batchSize = 1;
    threads = 1;
  } else if (b <= 5) {
    threads = 1;
  }
  return Bounded(threads, scaled);
}

}  // namespace detail

EntityBatch FileUtils::GetMaxThreadsAndBatchSizePerRequest(const EntityBatch& batch,
                                                           const unsigned int& count,
                                                           const std::string& /*tag*/) {
  // The tag is unused; the thread cap comes from the running machine on each call.
  return detail::ScaleEntityBatch(batch, count, ProcessUtils::GetMaxThreadCountForSystem());
}

unsigned int FileUtils::GetMaxExtractionThreadCount(const EntityBatch& batch,
                                                    const unsigned int& count,
                                                    const std::string& /*tag*/) {
  return detail::ExtractionThreadCount(batch, count, ProcessUtils::GetMaxThreadCountForSystem());
}

unsigned int FileUtils::GetMaxExtractionThreadCount(const EntityBatch& batch,
                                                    const unsigned int& count,
                                                    unsigned int& batchSize,
                                                    unsigned int& userValue,
                                                    const std::string& tag) {
  // Filled by the sizing call and only then copied to the caller's `batchSize`.
  unsigned int size = 0;
  const unsigned int threads = detail::ExtractionThreadCountAndBatchSize(
      batch, count, ProcessUtils::GetMaxThreadCountForSystem(), size);
  batchSize = size;
  // `userValue` is read from the caller's batch; scaling never changes it.
  userValue = batch.userValue;
  // Logs the final threads and batch size, after bounds and splitting.
  LogUtils::Logging(LOGLEVEL_INFO, UtilsLogStatementManager::LogStatement("[", __func__, "]"),
                    tag, "Threads Allocated:", threads, "BatchSize:", batchSize);
  return threads;
}

}  // namespace Quoventa::ZRTUtils
