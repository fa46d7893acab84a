// What an embedding program does with the host the same way on every host: the last flush,
// an interrupt, the printed failure.
#include "host/embedding.h"

#include <Python.h>

namespace host {

bool flush_standard_output() {
    // 2.7 names its parameters char *; the names are not written through.
    PyObject *stream = PySys_GetObject(const_cast<char *>("stdout"));  // borrowed
    if (stream == nullptr || stream == Py_None) {
        return true;
    }
    PyObject *result = PyObject_CallMethod(stream, const_cast<char *>("flush"), nullptr);
    Py_XDECREF(result);
    return result != nullptr;
}

bool take_interrupt() {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
        return false;
    }
    PyErr_Clear();
    return true;
}

void print_pending_exception() { PyErr_Print(); }

}  // namespace host
