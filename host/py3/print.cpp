// The print statement's soft space on 3.x: the flag kept as the stream's attribute.
#include "host/common/family_parts.h"

namespace host {

// As the print statement does for streams that are not the host's own files: failures to
// read or to write the flag are not errors.
bool take_soft_space(handle stream, handle softspace_name) {
    bool was_set = false;
    object flag = steal_reference(PyObject_GetAttr(stream.ptr(), softspace_name.ptr()));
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
        if (PyObject_SetAttr(stream.ptr(), softspace_name.ptr(), zero) != 0) {
            PyErr_Clear();
        }
        Py_DECREF(zero);
    }
    return was_set;
}

}  // namespace host
