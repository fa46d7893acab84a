// The parallel modes, `--jobs` and `--scheduler`, run in the started host.
#pragma once

#include "launcher/options.h"

namespace launcher {

// Hands the batch to the runner installed beside the module (`_swivel_parallel`) and returns
// the command's exit status: the runner's own, `interrupted_status` for an interrupt, 1 for an
// exception it let out (printed with the host's traceback).
int run_parallel(const options &chosen, int interrupted_status);

}  // namespace launcher
