// The function-object type under which the module publishes its functions.
#pragma once

#include "host/object.h"

namespace runtime {

// What a function object needs at creation. All references are borrowed; the object takes
// its own. `method` must outlive the object: it names the function and holds the C code,
// which is called with the function object itself as `self`, a positional tuple and a
// keyword dict (or null).
struct function_description {
    const PyMethodDef *method;
    host::handle name;
    host::handle qualified_name;
    host::handle module_name;
    host::handle globals;
    host::handle code;
};

// This build's type, not yet made ready; fetch_shared_type decides which type is used.
PyTypeObject *function_type_template();

// A new function object of `type` (the type from the registry).
host::object make_function(PyTypeObject *type, const function_description &description);

// Attaches the defaults tuple (borrowed). False with the exception set when it is no tuple.
bool set_defaults(host::handle function, host::handle defaults);

// Attaches the keyword-only defaults (a dict, borrowed), what `__kwdefaults__` shows. False with
// the exception set when it is no dict.
bool set_keyword_defaults(host::handle function, host::handle keyword_defaults);

// The function's globals (borrowed from the function object); null once the collector has
// cleared the object.
host::handle function_globals(host::handle function);

}  // namespace runtime
