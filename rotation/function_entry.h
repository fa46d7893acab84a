// The C entry of rotate_image, rotate and rotation_matrix: the frame over the function's globals, the binding, the body, the failure's record.
#pragma once

#include "host/namespace.h"
#include "host/object.h"
#include "runtime/function.h"
#include "runtime/state.h"
#include "runtime/traceback.h"

#include <cstddef>
#include <string>

namespace rotation {

// The body's view of a call: the namespace rule over the function's globals, and the line of
// the step running, which is what a failure records; it starts at the binding's line.
struct call_frame : host::name_scope {
    int line = 0;
};

// What sets one function's entry apart: its name, its traceback's, the line of its binding,
// and its binding and body over `count` parameters.
template <std::size_t count>
struct entry_parts {
    const char *name;
    const char *traceback_name;
    int binding_line;
    bool (*bind)(host::handle positional, host::handle keywords, host::object (&bound)[count]);
    host::object (*body)(call_frame &frame, host::object (&arguments)[count]);
};

// The METH_VARARGS | METH_KEYWORDS entry: the arguments bound, then the body; a failure of
// either is recorded once, at the line the frame last named.
template <std::size_t count>
PyObject *enter(const entry_parts<count> &parts, PyObject *self, PyObject *positional, PyObject *keywords) {
    call_frame frame;
    frame.line = parts.binding_line;
    frame.globals = host::borrow_reference(runtime::function_globals(self).ptr());
    frame.builtins_module = runtime::state().builtins;
    if (!frame.globals) {
        const std::string message = std::string(parts.name) + " called after its globals were cleared";
        PyErr_SetString(PyExc_SystemError, message.c_str());
        return nullptr;
    }
    host::object arguments[count];
    host::object result;
    if (parts.bind(positional, keywords, arguments)) {
        result = parts.body(frame, arguments);
    }
    if (!result) {
        runtime::record_failure(parts.traceback_name, frame.line, frame.globals);
    }
    return result.release();
}

}  // namespace rotation
