// The warp's rows over several threads: the caller's and the helpers of a pool that lives for the process.
#pragma once

#include "rotation/warp_kernel.h"

namespace rotation::warp {

// Writes every row of `target`, in bands of 16 rows that the calling thread and up to
// `threads - 1` helpers take in turn; returns when all are written. The helpers are started
// at the first call that wants them, never for `threads` of 1, and survive fork: a child
// starts its own at its first such call. Several callers at once take turns.
void warp_rows_on_threads(const warp_source &source, const warp_plan &plan, const target_image &target,
                          kernel_path path, int threads);

}  // namespace rotation::warp
