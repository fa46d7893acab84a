// `initswivel`: the module's initialization, from the version check to `__test__`.
#pragma once

#include <Python.h>

#include "driver/main_program.h"

namespace module {

// Creates the module under `module_name`, performs every step of initialization and returns
// a new reference to the module, or null with the exception set. Main-program mode runs
// inside this call when the namespace's `__name__` reads "__main__". Every call performs
// every step anew; a failed call can be retried.
PyObject *initswivel(const char *module_name);

// The command's run: initialization as "__main__", whose main-program run reads `call`'s
// settings; with a runner, then the entries over the runner, after initialization has
// returned. A new reference to the module, or null with the exception set and the entry of
// the failing line recorded, as initswivel.
PyObject *run_as_main(driver::batch_call &call);

}  // namespace module
