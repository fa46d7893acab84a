// Main-program mode: the batch run that initialization performs when `__name__` is "__main__".
#pragma once

#include "host/object.h"

namespace driver {

// Runs the command line, the file loop and the angle sweep to their end. False with the
// exception set and the failing line recorded in the module state.
bool run_main_program();

// Makes the next main-program run hand its entries to `distributor` (borrowed; the command's
// `--jobs` or `--scheduler` runner) after the set-up, instead of running them itself.
void distribute_with(host::handle distributor);

// After a main-program run that failed: true, with the failure's text in `text` and the
// pending exception cleared, when the failure happened in a worker, which already rendered
// it as the host's traceback display does. False, leaving everything as it is, otherwise.
bool take_reported_failure(host::object &text);

}  // namespace driver
