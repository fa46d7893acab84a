// Calls and slicing on the 3.x hosts: the vector calling convention, tuple and list slices.
#include "host/calls.h"

#include "host/common/family_parts.h"

#include <cstddef>

namespace host {

namespace {

// The positional arguments, then the values of the keywords that `keyword_names` names.
object vector_call(handle callable, const handle *arguments, std::size_t count,
                   handle keyword_names, const handle *keyword_values,
                   std::size_t keyword_count) {
    constexpr std::size_t most = 8;
    if (count + keyword_count > most) {
        PyErr_SetString(PyExc_SystemError, "too many arguments for a host call");
        return {};
    }
    // One spare slot in front lets the callee use it for a bound self without copying.
    PyObject *vector[most + 1];
    for (std::size_t k = 0; k < count; ++k) {
        vector[1 + k] = arguments[k].ptr();
    }
    for (std::size_t k = 0; k < keyword_count; ++k) {
        vector[1 + count + k] = keyword_values[k].ptr();
    }
    return steal_reference(PyObject_Vectorcall(callable.ptr(), vector + 1,
                                               count | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                               keyword_names.ptr()));
}

}  // namespace

object attribute(handle target, handle name) {
    PyObject *value = target.ptr();
    // An exact module's attribute whose name does not begin with an underscore is the entry
    // of its dictionary: the module type and object define only double-underscore names, and
    // built-in types take no new ones, so the generic fetch would find nothing on the type and
    // return that entry. Reading it directly spares the type's lookup, which on 3.11 and later
    // costs more than the interpreter's own cached module attribute. A missing entry goes to
    // the generic fetch, for a module's __getattr__ and the host's own error.
    if (PyModule_CheckExact(value) && PyUnicode_GET_LENGTH(name.ptr()) > 0 &&
        PyUnicode_READ_CHAR(name.ptr(), 0) != '_') {
        PyObject *found = PyDict_GetItemWithError(PyModule_GetDict(value), name.ptr());  // borrowed
        if (found != nullptr) {
            return borrow_reference(found);
        }
        if (PyErr_Occurred()) {
            return {};
        }
    }
    return steal_reference(PyObject_GetAttr(value, name.ptr()));
}

object call(handle callable, std::initializer_list<handle> arguments) {
    return vector_call(callable, arguments.begin(), arguments.size(), {}, nullptr, 0);
}

object call(handle callable, const handle *arguments, std::size_t count) {
    return vector_call(callable, arguments, count, {}, nullptr, 0);
}

object call_with_keyword(handle callable, std::initializer_list<handle> arguments,
                         handle keyword_names, handle value) {
    return vector_call(callable, arguments.begin(), arguments.size(), keyword_names, &value, 1);
}

object call_with_keywords(handle callable, std::initializer_list<handle> arguments,
                          handle keyword_names, std::initializer_list<handle> values) {
    return vector_call(callable, arguments.begin(), arguments.size(), keyword_names,
                       values.begin(), values.size());
}

object slice_head(handle value, Py_ssize_t stop, handle prepared_slice) {
    PyObject *sequence = value.ptr();
    // A tuple or list, subclass or not, is sliced as the sequence it is, as 2.7's sequence
    // slice slot does: an overridden __getitem__ never sees the slice, so the same class
    // behaves alike on every host.
    if (PyTuple_Check(sequence)) {
        return steal_reference(PyTuple_GetSlice(sequence, 0, stop));
    }
    if (PyList_Check(sequence)) {
        return steal_reference(PyList_GetSlice(sequence, 0, stop));
    }
    return subscript_with_slice(value, prepared_slice);
}

PyObject *find_in_dict(handle dict, handle key) {
    return PyDict_GetItemWithError(dict.ptr(), key.ptr());
}

}  // namespace host
