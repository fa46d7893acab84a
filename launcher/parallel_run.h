// The parallel modes: the host is started, then the runner installed beside the module
// (`_swivel_parallel`) does the batch with the options read by the command.
//
// Header-only so that the command's build needs no new source file. Only calls that every
// supported host offers are used.
#pragma once

#include <Python.h>

#include "host/embedding.h"
#include "host/object.h"
#include "launcher/options.h"

namespace launcher {

// The address as the host's str, decoded as the host decodes the program's arguments.
inline host::object argument_text(const char *value) {
#if PY_MAJOR_VERSION >= 3
    return host::steal_reference(PyUnicode_DecodeFSDefault(value));
#else
    return host::steal_reference(PyString_FromString(value));
#endif
}

// The runner's exit status; an exception it lets out is printed (an interrupt is 130).
inline int run_parallel(const options &chosen, int interrupted_status) {
    host::object result;
    host::object runner = host::steal_reference(PyImport_ImportModule("_swivel_parallel"));
    if (runner) {
        host::object entry = host::steal_reference(PyObject_GetAttrString(runner.ptr(), "main"));
        host::object scheduler = chosen.scheduler != nullptr
                                     ? argument_text(chosen.scheduler)
                                     : host::borrow_reference(Py_None);
        if (entry && scheduler) {
            host::object arguments =
                host::steal_reference(Py_BuildValue("(iO)", chosen.jobs, scheduler.ptr()));
            if (arguments) {
                result = host::steal_reference(PyObject_CallObject(entry.ptr(), arguments.ptr()));
            }
        }
    }
    if (result && host::flush_standard_output()) {
#if PY_MAJOR_VERSION >= 3
        long status = PyLong_AsLong(result.ptr());
#else
        long status = PyInt_AsLong(result.ptr());
#endif
        if (!(status == -1 && PyErr_Occurred())) return static_cast<int>(status);
    }
    if (host::take_interrupt()) return interrupted_status;
    host::print_pending_exception();
    return 1;
}

}  // namespace launcher
