// The print statement on 3.x: the soft-space flag kept as the stream's attribute, then the writes.
#include "host/print.h"

namespace host {

namespace {

// Reads the stream's soft-space flag and sets it to 0, as the print statement does for streams
// that are not the host's own files. Failures to read or to write the flag are not errors.
bool take_soft_space(PyObject *stream, PyObject *softspace_name) {
    bool was_set = false;
    object flag = steal_reference(PyObject_GetAttr(stream, softspace_name));
    if (!flag) {
        PyErr_Clear();
    } else if (PyLong_Check(flag.ptr())) {
        // Nonzero whatever its size: an int's truth cannot fail.
        was_set = PyObject_IsTrue(flag.ptr()) == 1;
    }
    PyObject *zero = PyLong_FromLong(0);
    if (!zero) {
        PyErr_Clear();
    } else {
        if (PyObject_SetAttr(stream, softspace_name, zero) != 0) {
            PyErr_Clear();
        }
        Py_DECREF(zero);
    }
    return was_set;
}

}  // namespace

bool print_line(handle text, handle softspace_name) {
    // Borrowed from the sys module; held for the writes, which may run code that rebinds it.
    object stream = borrow_reference(PySys_GetObject("stdout"));
    if (!stream) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        return false;
    }
    if (take_soft_space(stream.ptr(), softspace_name.ptr()) &&
        PyFile_WriteString(" ", stream.ptr()) != 0) {
        return false;
    }
    if (PyFile_WriteObject(text.ptr(), stream.ptr(), Py_PRINT_RAW) != 0) {
        return false;
    }
    return PyFile_WriteString("\n", stream.ptr()) == 0;
}

}  // namespace host
