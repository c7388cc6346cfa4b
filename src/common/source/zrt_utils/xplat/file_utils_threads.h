// Extraction thread sizing as pure functions of the machine's thread cap, so
// the sizing can be worked out for any machine. FileUtils's sizing operations
// call them with ProcessUtils::GetMaxThreadCountForSystem().
//
// Arithmetic is unsigned 32-bit and wraps like it, with three guards: a batch
// size of 0 counts as 1 (nothing is divided by zero), and a thread count is
// never 0 and never above the (scaled) maximum, itself taken as at least 1.
#pragma once

#include "common/source/zrt_utils/xplat/file_utils.h"

namespace Quoventa::ZRTUtils::detail {

// The batch scaled to the machine: when `adaptive` is set, `count` exceeds
// 2 × batchSize × maxThreadCount and `machineCap` exceeds maxThreadCount,
// batchSize grows by 100 per added thread and maxThreadCount becomes
// `machineCap`. `userValue` and `adaptive` are copied.
// Example: {100, 2, u, true}, count 1000, cap 7 ⇒ {600, 7, u, true}.
EntityBatch ScaleEntityBatch(const EntityBatch& batch, unsigned int count,
                             unsigned int machineCap);

// Threads for `count` entities with the scaled batch: (count + 1) / batchSize
// requests, at most maxThreadCount, at least 2 when there is more than one
// entity, 1 for a single one.
// Example: {100, 4, u, false}, count 250 ⇒ 2.
unsigned int ExtractionThreadCount(const EntityBatch& batch, unsigned int count,
                                   unsigned int machineCap);

// ExtractionThreadCount, with the batch size to use in `batchSize`: half the
// entities when they fill fewer than two batches, 1 for a single entity;
// batches of at most 5 entities run on one thread.
// Example: {100, 4, u, false}, count 150 ⇒ 2 threads, batchSize 75.
unsigned int ExtractionThreadCountAndBatchSize(const EntityBatch& batch, unsigned int count,
                                               unsigned int machineCap, unsigned int& batchSize);

}  // namespace Quoventa::ZRTUtils::detail
