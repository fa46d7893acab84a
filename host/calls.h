// Calls with positional arguments, attribute fetches and item access on host objects.
#pragma once

#include "host/object.h"

#include <cstddef>
#include <initializer_list>

namespace host {

// callable(*arguments), through the vector calling convention so that no argument tuple is
// built for callables that take vectors. Arguments are borrowed.
object call(handle callable, std::initializer_list<handle> arguments);

// callable(*arguments, name=value) for one keyword; `keyword_names` is the one-item tuple
// (name,), made once by the caller. Through the vector calling convention, so a callee that
// takes vectors gets no tuple or dict built for it.
object call_with_keyword(handle callable, std::initializer_list<handle> arguments,
                         handle keyword_names, handle value);

// callable(*arguments, **keywords) for several keywords: `keyword_names` is the tuple of their
// names, made once by the caller, and `values` holds one value per name, in that order.
object call_with_keywords(handle callable, std::initializer_list<handle> arguments,
                          handle keyword_names, std::initializer_list<handle> values);

// callable(*arguments) for `count` arguments held in an array (borrowed).
object call(handle callable, const handle *arguments, std::size_t count);

// getattr(target, name); name is an interned str.
object attribute(handle target, handle name);

// target[key]
inline object item(handle target, handle key) {
    return steal_reference(PyObject_GetItem(target.ptr(), key.ptr()));
}

// sequence[index] with a constant index, as the host's item access gives it: through the
// sequence slot where the type has one (a list or tuple directly, IndexError when too short),
// through the mapping subscript with an int key otherwise.
object item_at(handle sequence, Py_ssize_t index);

// dict[key], borrowed from the dict; null when absent, null with the exception set when the lookup failed (3.x; 2.7's
// lookup cannot report one).
PyObject *find_in_dict(handle dict, handle key);

// A new tuple of the given items (borrowed).
object make_tuple(std::initializer_list<handle> items);

// A new list of the given items (borrowed).
object make_list(std::initializer_list<handle> items);

// The host truth test: 1 true, 0 false, -1 with the exception set. True, False and None are
// answered without a call.
inline int truth(handle value) {
    PyObject *v = value.ptr();
    if (v == Py_True) return 1;
    if (v == Py_False || v == Py_None) return 0;
    return PyObject_IsTrue(v);
}

}  // namespace host
