// The parallel modes' file loop: the entries handed to workers, their results applied in listing order.
#pragma once

#include "driver/job.h"

namespace driver {

// After the set-up: every refusal checked before anything is written, then the run's plan
// handed to `distributor.run(plan)`, whose results are printed (and, where a worker could not
// reach the output directory, written or moved) in listing order. A worker's failure ends the
// run with the text the worker rendered (see take_reported_failure).
bool run_distributed(job &run, host::handle distributor);

}  // namespace driver
