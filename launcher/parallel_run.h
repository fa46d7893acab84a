// The parallel modes, `--jobs` and `--scheduler`: their runner prepared in the started host.
#pragma once

#include "launcher/options.h"

namespace launcher {

// Prepares the runner installed beside the module (`_swivel_parallel.prepare`) and makes the
// module's main-program run hand its entries to it. Returns -1 when the run can go on, or
// the exit status to end with: 1 when the runner refused (it said why on standard error, for
// instance a scheduler that cannot be reached), `interrupted_status` for an interrupt.
int prepare_parallel(const options &chosen, int interrupted_status);

}  // namespace launcher
