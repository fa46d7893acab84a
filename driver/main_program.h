// Main-program mode: the batch run that initialization performs when `__name__` is "__main__".
#pragma once

#include "driver/batch_call.h"

namespace driver {

// Main-program mode. Without a runner: the command line, the file loop and the angle sweep to
// their end. With one: the command line and the refusals of every entry, before anything is
// written; the entries then go to the workers in `run_parallel_entries`, once the module's
// initialization has returned. False with the exception set and the failing line recorded in
// the module state. `call` may be null: a run without the command.
bool run_main_program(batch_call *call);

// After a parallel run's set-up: the entries handed to the runner and their results applied
// in listing order, in the namespace that the set-up left. False as run_main_program.
bool run_parallel_entries(batch_call &call);

}  // namespace driver
