// Main-program mode: the batch run that initialization performs when `__name__` is "__main__".
#pragma once

namespace driver {

// Runs the command line, the file loop and the angle sweep to their end. False with the
// exception set and the failing line recorded in the module state.
bool run_main_program();

}  // namespace driver
