// The `swivel` command's function, which the command's script calls in its environment's interpreter.
#pragma once

#include <Python.h>

namespace launcher {

// _swivel_engine.command(): reads sys.argv, answers the command's own options, runs the batch
// and returns the exit status as an integer; the script exits with it. Every failure has been
// printed by then, so it raises nothing but for a failure to make that integer.
PyObject *command(PyObject *self, PyObject *unused);

}  // namespace launcher
