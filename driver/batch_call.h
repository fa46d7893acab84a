// What the command hands the module's run for one batch, and what the run hands back.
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

}  // namespace driver
