// The parallel modes' file loop: the entries handed to workers, their results applied in listing order.
#pragma once

#include "driver/batch_call.h"

namespace driver {

struct job;

// After the set-up and the refusals: the settings given the run's values, the entries handed
// to `call.runner.run(settings, names, waits)`, whose results are printed (and, where a
// worker could not reach the output directory, written or moved) in listing order. A
// worker's failure ends the run with the text the worker rendered, in `call.worker_failure`.
bool run_distributed(job &run, batch_call &call);

}  // namespace driver
