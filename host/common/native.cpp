// The buffer protocol and built-in functions, alike on every host.
#include "host/native.h"

namespace host {

// Gives C code an object's raw memory and the C function behind a built-in. acquire first gives
// back a buffer taken earlier, so one view can serve several objects in turn, and `held_` records
// whether there is anything to release.
bool buffer_view::acquire(handle value, bool writable) {
    release();
    const int flags = PyBUF_STRIDES | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    if (PyObject_GetBuffer(value.ptr(), &view_, flags) != 0) {
        PyErr_Clear();
        return false;
    }
    held_ = true;
    return true;
}

void buffer_view::release() {
    if (held_) {
        held_ = false;
        PyBuffer_Release(&view_);
    }
}

const char *buffer_view::format() const {
    // The buffer protocol lets a null format stand for unsigned bytes. "@d" becomes "d", while
    // "<d" keeps its prefix.
    const char *f = view_.format ? view_.format : "B";
    return (*f == '@' || *f == '=') ? f + 1 : f;
}

bool builtin_function_of(handle value, builtin_function &out) {
    PyObject *v = value.ptr();
    if (Py_TYPE(v) != &PyCFunction_Type) {
        return false;
    }
    const PyMethodDef *entry = reinterpret_cast<PyCFunctionObject *>(v)->m_ml;
    out.code = reinterpret_cast<const void *>(entry->ml_meth);
    out.name = entry->ml_name;
    // Borrowed, like the name: both are valid only while the function object lives.
    out.self = PyCFunction_GET_SELF(v);
    return true;
}

}  // namespace host
