// Main-program mode: the batch run that initialization performs when `__name__` is "__main__".
#pragma once

#include "driver/folder_lock.h"
#include "host/object.h"

namespace driver {

// What the command hands the module's run, and what the run hands back: the state of one
// batch, carried by the call instead of the process.
struct batch_call {
    // The run's `_swivel_command.settings.Settings`; empty for a run without the command
    // (the module imported under the name "__main__").
    host::object settings;
    // The runner of a parallel mode (`_swivel_command.runner.Runner`); empty for the
    // one-process run.
    host::object runner;
    // Set by a parallel run's set-up: for each entry the earlier positions it waits for.
    host::object waits;
    // Set when a worker's failure ended the run: the text the worker rendered, as the host's
    // traceback display renders it, for the command to write as it is.
    host::object worker_failure;
    // Taken by the set-up of a run in place on a local folder; held until the call ends, after
    // the runner's workers have.
    folder_lock lock;
};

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
