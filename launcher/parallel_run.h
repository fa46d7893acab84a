// The parallel modes, `--jobs` and `--scheduler`: their runner prepared in the started host, and ended after the run.
#pragma once

#include "driver/main_program.h"

namespace launcher {

// Prepares the runner of `call.settings` (`_swivel_command.runner.prepare`) into
// `call.runner`, for the module's run to hand its entries to. Returns -1 when the run can go
// on, or the exit status to end with: 1 when the runner refused (it said why on standard
// error, for instance a scheduler that cannot be reached), `interrupted_status` for an
// interrupt.
int prepare_parallel(driver::batch_call &call, int interrupted_status);

// The exit status of a parallel run that a stop signal ended (SIGTERM: 143, SIGHUP: 129), the
// pending `_swivel_command.runner.Stopped` cleared; -1 when another exception is pending.
int stopped_status();

// runner.close(): its workers ended, each between two files. False with the exception set.
bool close_runner(host::handle runner);

}  // namespace launcher
