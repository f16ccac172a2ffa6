// The scatter on several threads, with the bits of one: the coefficients,
// not the points, are divided among the threads, so that each coefficient
// still adds its contributions in ascending tap number.
#pragma once

#include <cstdint>

#include "coefscatter/scatter_range.h"
#include "kernel/code_path.h"

namespace coefscatter {

// Adds every tap's contribution into scattered, as scatterRange(context, 0,
// 64 N) does, on up to `threads` threads (small tables on the calling
// thread alone). Requires every index in [0, M). Throws std::bad_alloc
// when scratch memory cannot be had.
void scatterAll(const ScatterContext& context, int32_t threads, kernel::CodePath path = kernel::bestCodePath());

// The first tap (0-based, in tap order) whose index is outside [0, M), or
// -1 when there is none; on up to `threads` threads.
int64_t firstBadTap(const ScatterContext& context, int32_t threads);

}  // namespace coefscatter
