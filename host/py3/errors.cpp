// Exceptions on 3.x: FileExistsError, and messages through the host's own %R.
#include "host/errors.h"

#include <cerrno>
#include <cstring>

namespace host {

PyObject *file_exists_error_type() { return PyExc_FileExistsError; }

void raise_file_exists(handle source, handle destination) {
    // The five-argument form carries both paths, as a failed rename reports them.
    object error = steal_reference(PyObject_CallFunction(
        PyExc_FileExistsError, "isOOO", EEXIST, std::strerror(EEXIST), source.ptr(), Py_None,
        destination.ptr()));
    if (error) {
        PyErr_SetObject(PyExc_FileExistsError, error.ptr());
    }
}

void raise_showing(PyObject *type, const char *before, handle value, const char *after) {
    PyErr_Format(type, "%s%R%s", before, value.ptr(), after);
}

}  // namespace host
