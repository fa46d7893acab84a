// Code objects, frames and traceback entries: PyCode_New, PyFrame_New and PyTraceBack_Here.
#pragma once

#include "host/object.h"

namespace host {

// The fields of a function's code object that introspection reads (`inspect.signature`, the
// `co_*` attributes). Names are borrowed.
struct code_description {
    const char *file_name;
    const char *function_name;
    int first_line;
    int argument_count;
    int flags;
    handle local_names;  // tuple of str; its length is the number of locals
    // Parameters after the positional ones that only a keyword binds; 2.7's code objects have
    // no such count, so there they read as plain locals.
    int keyword_only_count = 0;
};

// A code object that runs nothing but describes a function's parameters and locals.
object make_function_code(const code_description &description);

// A code object that only names a place: function name, file and line, for traceback entries.
// Must not be called with an exception pending (3.11 crashes); see append_traceback_entry.
object make_location_code(const char *file_name, const char *function_name, int line);

// Appends one entry for `location_code` (with `globals` as the frame's globals) to the
// traceback of the pending exception. The exception is set aside while the frame is made.
void append_traceback_entry(handle location_code, handle globals);

}  // namespace host
