// Host numbers on 3.x: the one int type, and the int() conversion.
#include "host/numbers.h"

namespace host {

object make_integer(long value) { return steal_reference(PyLong_FromLong(value)); }

object make_index(Py_ssize_t value) { return steal_reference(PyLong_FromSsize_t(value)); }

object to_integer(handle value) {
    // The exact check sends a bool or other int subclass through the conversion below, so True
    // comes back as a plain 1.
    if (PyLong_CheckExact(value.ptr())) {
        return borrow_reference(value.ptr());
    }
    return steal_reference(PyNumber_Long(value.ptr()));
}

bool integer_value(handle value, long &result) {
    result = PyLong_AsLong(value.ptr());
    // A genuine -1 succeeds because no exception is set; on failure the exception stays pending
    // for the caller.
    return !(result == -1 && PyErr_Occurred());
}

bool exact_integer_value(handle value, long &result) {
    if (!PyLong_CheckExact(value.ptr())) {
        return false;
    }
    result = PyLong_AsLong(value.ptr());
    // An int past long's range, such as 2**64, yields false with no exception left.
    if (result == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

}  // namespace host
