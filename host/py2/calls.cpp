// Calls and slicing on the 2.7 host: argument tuples, and the sequence slice slot.
#include "host/calls.h"

#include "host/common/family_parts.h"

#include <cstddef>

namespace host {

namespace {

// 2.7 has no vector calls: the positional arguments travel in a tuple.
object argument_tuple(const handle *arguments, std::size_t count) {
    object tuple = steal_reference(PyTuple_New(static_cast<Py_ssize_t>(count)));
    if (!tuple) {
        return {};
    }
    for (std::size_t k = 0; k < count; ++k) {
        // PyTuple_SET_ITEM steals a reference and the handles only borrow theirs, so each argument
        // needs a count of its own for the tuple to release later.
        Py_INCREF(arguments[k].ptr());
        PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(k), arguments[k].ptr());
    }
    return tuple;
}

}  // namespace

// The tuple holds its own references, so the arguments stay alive during the call even if the
// callable drops their other owners. A count of 0 passes an empty tuple, which PyObject_Call
// requires in place of null.
object call(handle callable, const handle *arguments, std::size_t count) {
    object positional = argument_tuple(arguments, count);
    if (!positional) {
        return {};
    }
    return steal_reference(PyObject_Call(callable.ptr(), positional.ptr(), nullptr));
}

object attribute(handle target, handle name) {
    return steal_reference(PyObject_GetAttr(target.ptr(), name.ptr()));
}

object call(handle callable, std::initializer_list<handle> arguments) {
    return call(callable, arguments.begin(), arguments.size());
}

// Passes exactly one keyword: its name is item 0 of the tuple `keyword_names`, which must not be
// empty because PyTuple_GET_ITEM checks no bounds.
object call_with_keyword(handle callable, std::initializer_list<handle> arguments,
                         handle keyword_names, handle value) {
    object positional = argument_tuple(arguments.begin(), arguments.size());
    if (!positional) {
        return {};
    }
    object keywords = steal_reference(PyDict_New());
    if (!keywords ||
        PyDict_SetItem(keywords.ptr(), PyTuple_GET_ITEM(keyword_names.ptr(), 0), value.ptr()) != 0) {
        return {};
    }
    return steal_reference(PyObject_Call(callable.ptr(), positional.ptr(), keywords.ptr()));
}

// Names and values pair up by position: the names ("a", "b") with the values {1, 2} give a=1, b=2.
// `keyword_names` must be a tuple with at least as many items as `values`, since the item macro
// reads without a bounds check.
object call_with_keywords(handle callable, std::initializer_list<handle> arguments,
                          handle keyword_names, std::initializer_list<handle> values) {
    object positional = argument_tuple(arguments.begin(), arguments.size());
    if (!positional) {
        return {};
    }
    object keywords = steal_reference(PyDict_New());
    if (!keywords) {
        return {};
    }
    Py_ssize_t index = 0;
    for (handle value : values) {
        PyObject *name = PyTuple_GET_ITEM(keyword_names.ptr(), index++);
        if (PyDict_SetItem(keywords.ptr(), name, value.ptr()) != 0) {
            // The owners of the tuple and the half-filled dictionary release both on this early
            // return.
            return {};
        }
    }
    return steal_reference(PyObject_Call(callable.ptr(), positional.ptr(), keywords.ptr()));
}

// Computes value[:stop]. `prepared_slice` must describe the same range as `stop`, because the type
// of `value` decides which of the two is used.
object slice_head(handle value, Py_ssize_t stop, handle prepared_slice) {
    PyObject *sequence = value.ptr();
    PySequenceMethods *methods = Py_TYPE(sequence)->tp_as_sequence;
    // Types with the old slice slot take plain C indexes, so no slice object is involved. A
    // negative stop counts from the end when the type has a length: -2 on five items yields the
    // first three.
    if (methods != nullptr && methods->sq_slice != nullptr) {
        return steal_reference(PySequence_GetSlice(sequence, 0, stop));
    }
    return subscript_with_slice(value, prepared_slice);
}

// The result is borrowed from the dictionary, so a caller that keeps it past a change to the
// dictionary must take its own reference. A missing key gives null without raising KeyError.
PyObject *find_in_dict(handle dict, handle key) { return PyDict_GetItem(dict.ptr(), key.ptr()); }

}  // namespace host
