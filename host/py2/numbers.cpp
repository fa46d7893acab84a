// Host numbers on 2.7: int and long, and the int() conversion.
#include "host/numbers.h"

namespace host {

object make_integer(long value) { return steal_reference(PyInt_FromLong(value)); }

object make_index(Py_ssize_t value) { return steal_reference(PyInt_FromSsize_t(value)); }

object to_integer(handle value) {
    if (PyInt_CheckExact(value.ptr())) {
        return borrow_reference(value.ptr());
    }
    // int(): a long comes back for a text past the int's range.
    return steal_reference(PyNumber_Int(value.ptr()));
}

bool integer_value(handle value, long &result) {
    // PyInt_AsLong takes a long too, raising OverflowError past the range.
    result = PyInt_AsLong(value.ptr());
    return !(result == -1 && PyErr_Occurred());
}

bool exact_integer_value(handle value, long &result) {
    PyObject *v = value.ptr();
    if (PyInt_CheckExact(v)) {
        result = PyInt_AS_LONG(v);
        return true;
    }
    if (!PyLong_CheckExact(v)) {
        return false;
    }
    result = PyLong_AsLong(v);
    if (result == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

}  // namespace host
