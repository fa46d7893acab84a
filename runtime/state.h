// Module state: what every layer shares of one initialization, the module, its namespace, the builtins and the failing line.
#pragma once

#include "host/object.h"

// Each layer owns its own names and prepared values (module/prepare.h, rotation/names.h,
// driver/names.h); this state holds only what more than one layer reads.

namespace runtime {

struct module_state {
    // Written by initialization (module/), at the start of every call: the module and its
    // namespace, which the driver's statements and rotate_image's globals use; the module
    // reference is dropped when initialization fails.
    host::object module;
    host::object globals;
    host::object builtins;
    host::object function_type;  // the shared function type (runtime/registry.h)

    // The builtin `range`, fetched by initialization (line 55), called by the file loop.
    host::object range;

    // Whether the module was loaded inside a package, for the two-step import.
    bool inside_package = false;

    // The source line of the step that failed, written by failed_at where the failure is
    // known: by initialization's steps, by the driver's statements in the command's run, and
    // by a worker's entries at run time (each worker process has its own state); read by
    // the exit that records the failure's traceback entry. Reset by every initialization.
    int failed_line = 0;
};

// The process-wide state (one per extension: `swivel` and `_swivel_engine` each have theirs).
module_state &state();

// Records `line` as the failing step's line and returns false, for `return failed_at(n);`.
inline bool failed_at(int line) {
    state().failed_line = line;
    return false;
}

}  // namespace runtime
