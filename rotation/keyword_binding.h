// Argument binding for swivel's functions of two positional parameters followed by
// keyword-only ones, with the TypeError messages a Python 3 function of that signature gives.
#pragma once

#include "host/object.h"

namespace rotation {

// A signature `function(first, second, *, keyword...)`; every array has `count` entries.
struct keyword_signature {
    const char *function;
    const char *const *texts;        // the parameters' names
    const host::handle *names;       // the same, interned
    const host::object *defaults;    // the keyword-only parameters' values when left out
    Py_ssize_t count;
};

// Binds a positional tuple and a keyword dict (or null) to the parameters. `bound` receives
// owned references; a parameter left out takes its default. False with the exception set on
// failure, on every host with the messages of a Python 3 function.
bool bind_keyword_arguments(const keyword_signature &signature, host::handle positional,
                            host::handle keywords, host::object *bound);

}  // namespace rotation
