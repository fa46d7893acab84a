// Exceptions on 2.7: OSError with errno EEXIST, and messages built from the value's repr.
#include "host/errors.h"

#include <cerrno>
#include <cstring>

namespace host {

PyObject *file_exists_error_type() { return PyExc_OSError; }

void raise_file_exists(handle source, handle destination) {
    // 2.7's OSError holds one file name; both paths go into the message, in 3.x's form.
    object shown_source = steal_reference(PyObject_Repr(source.ptr()));
    object shown_destination = steal_reference(PyObject_Repr(destination.ptr()));
    if (!shown_source || !shown_destination) {
        return;
    }
    object message = steal_reference(PyString_FromFormat(
        "%s: %s -> %s", std::strerror(EEXIST), PyString_AsString(shown_source.ptr()),
        PyString_AsString(shown_destination.ptr())));
    if (!message) {
        return;
    }
    object error = steal_reference(
        PyObject_CallFunction(PyExc_OSError, const_cast<char *>("iO"), EEXIST, message.ptr()));
    if (error) {
        PyErr_SetObject(PyExc_OSError, error.ptr());
    }
}

void raise_showing(PyObject *type, const char *before, handle value, const char *after) {
    object shown = steal_reference(PyObject_Repr(value.ptr()));
    if (!shown) {
        return;
    }
    PyErr_Format(type, "%s%s%s", before, PyString_AsString(shown.ptr()), after);
}

}  // namespace host
