// Name equality and strict encoding: the steps both families take around their own strings.
#include "host/strings.h"

#include "host/common/family_parts.h"

namespace host {

int names_equal(handle left, handle right) {
    PyObject *a = left.ptr();
    PyObject *b = right.ptr();
    if (a == b) {
        return 1;
    }
    const bool a_is_text = is_exact_text(left);
    const bool b_is_text = is_exact_text(right);
    if (a_is_text && b_is_text) {
        return exact_texts_equal(left, right);
    }
    // A name never equals None, and an exact string's equality cannot say otherwise.
    if ((a == Py_None && b_is_text) || (b == Py_None && a_is_text)) {
        return 0;
    }
    object outcome = steal_reference(PyObject_RichCompare(a, b, Py_EQ));
    if (!outcome) {
        return -1;
    }
    if (outcome.ptr() == Py_True) {
        return 1;
    }
    if (outcome.ptr() == Py_False || outcome.ptr() == Py_None) {
        return 0;
    }
    return PyObject_IsTrue(outcome.ptr());
}

int encodes_with(handle string, const char *codec) {
    object encoded = steal_reference(PyUnicode_AsEncodedString(string.ptr(), codec, "strict"));
    if (encoded) {
        return 1;
    }
    if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        PyErr_Clear();
        return 0;
    }
    return -1;
}

}  // namespace host
