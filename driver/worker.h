// A worker's side of the parallel modes: entries of a run processed with the one-process run's statements.
#pragma once

#include <Python.h>

namespace driver {

// `_swivel_engine.run_entries(settings, batch)`. `settings` is (in_dir, out_dir,
// interval_angle, num) of the command's run; `batch` a list of (position, entry). Runs each
// entry as the one-process run does, in the namespace of a module initialized here once
// (its imports and `rotate_image`), and returns one (position, lines, ending) per entry run:
// the progress lines as (line, text, out_name, None), and for an entry that failed the text
// the host's display gives its exception, after which no later entry is run. An interrupt,
// an exit or a stop (no Exception) is raised to the caller instead.
PyObject *run_entries(PyObject *self, PyObject *arguments);

}  // namespace driver
