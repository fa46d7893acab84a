// A worker's side of the parallel modes: entries of a run processed with the one-process run's statements.
#pragma once

#include <Python.h>

namespace driver {

// The worker's module: a namespace of its own, made by the module's initialization under
// this name. Never "__main__", so that its initialization never starts a run of its own.
inline constexpr const char *worker_module_name = "_swivel_batch";

// The module's initialization under a name (module::initswivel), handed down by the engine's
// entry, which sits above both.
using module_initializer = PyObject *(*)(const char *module_name);

// `_swivel_engine.run_entries(batch)`, `self` the engine module. `batch` is a `Batch` of the
// worker protocol: the command's settings, with the values of its set-up, and a list of
// (position, entry). Runs each entry as the one-process run does, in the namespace of the
// worker's own module, initialized here at the first call (its imports and `rotate_image`;
// a module inherited from the command is never used), and returns one `Result` per entry run,
// with its progress lines as `Line`s and, for an entry that failed, the `Ending` with the
// text the host's display gives its exception, after which no later entry is run. An
// interrupt, an exit or a stop (no Exception) is raised to the caller instead.
// `before_entry`, unless None, is called with each entry's position before the entry starts
// (the transport's own work between two entries: where a worker is, its memory, whether its
// run goes on); a false answer ends the batch there, with the results of the entries before.
PyObject *run_entries(PyObject *self, PyObject *batch, PyObject *before_entry,
                      module_initializer initialize);

}  // namespace driver
