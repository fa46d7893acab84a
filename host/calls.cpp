// Calls with positional arguments, attribute fetches and item access on host objects.
#include "host/calls.h"

#include <cstddef>

namespace host {

// Holds at most eight arguments, copied as borrowed pointers into a stack array, so the caller
// must keep them alive until the call returns. A failed call gives an empty object with the
// callee's exception pending.
object call(handle callable, std::initializer_list<handle> arguments) {
    constexpr std::size_t most = 8;
    // One spare slot in front lets the callee use it for a bound self without copying.
    PyObject *vector[most + 1];
    std::size_t count = 0;
    for (handle argument : arguments) {
        // Tested before the store: with eight arguments the last goes to slot 8, the end of the
        // array, and a ninth would be written past it.
        if (count == most) {
            PyErr_SetString(PyExc_SystemError, "too many arguments for host::call");
            return {};
        }
        vector[1 + count++] = argument.ptr();
    }
    return steal_reference(PyObject_Vectorcall(callable.ptr(), vector + 1,
                                               count | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                               nullptr));
}

// PyObject_Call needs a real tuple for the positional arguments, even an empty one, and a dict or
// null for the keywords.
object call_with_keywords(handle callable, handle positional, handle keywords) {
    return steal_reference(PyObject_Call(callable.ptr(), positional.ptr(), keywords.ptr()));
}

object make_tuple(std::initializer_list<handle> items) {
    object tuple = steal_reference(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) {
        return {};
    }
    Py_ssize_t index = 0;
    for (handle entry : items) {
        // PyTuple_SET_ITEM takes over a reference, and the items are only borrowed, so each gets
        // one of its own first.
        Py_INCREF(entry.ptr());
        PyTuple_SET_ITEM(tuple.ptr(), index++, entry.ptr());
    }
    return tuple;
}

object make_list(std::initializer_list<handle> items) {
    object list = steal_reference(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) {
        return {};
    }
    Py_ssize_t index = 0;
    for (handle entry : items) {
        Py_INCREF(entry.ptr());
        PyList_SET_ITEM(list.ptr(), index++, entry.ptr());
    }
    return list;
}

}  // namespace host
