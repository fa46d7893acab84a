// Item access, the subscript by a slice, and new tuples and lists: the same on every host.
#include "host/calls.h"

#include "host/common/family_parts.h"
#include "host/numbers.h"

namespace host {

object item_at(handle sequence, Py_ssize_t index) {
    PySequenceMethods *methods = Py_TYPE(sequence.ptr())->tp_as_sequence;
    // A dict has sequence methods but no sq_item, so index 0 on a dict skips this branch and looks
    // up the key 0 instead. On a list it reads the first element.
    if (methods != nullptr && methods->sq_item != nullptr) {
        return steal_reference(PySequence_GetItem(sequence.ptr(), index));
    }
    object key = make_index(index);
    if (!key) {
        return {};
    }
    return item(sequence, key);
}

object subscript_with_slice(handle value, handle prepared_slice) {
    PyMappingMethods *mapping = Py_TYPE(value.ptr())->tp_as_mapping;
    // PyObject_GetItem, reached through item, tries mp_subscript first, so once this test passes
    // the prepared slice goes to that slot whole.
    if (mapping == nullptr || mapping->mp_subscript == nullptr) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable",
                     Py_TYPE(value.ptr())->tp_name);
        return {};
    }
    return item(value, prepared_slice);
}

object make_tuple(std::initializer_list<handle> items) {
    object tuple = steal_reference(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) {
        return {};
    }
    Py_ssize_t index = 0;
    for (handle entry : items) {
        // The tuple will drop one reference per slot when it dies; without this increment that
        // would release the caller's reference.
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
        // The macro overwrites the slot without releasing what was there, which is right only
        // because a list from PyList_New starts with null slots. Nothing between creation and the
        // last store can fail, so no half-filled list gets out.
        PyList_SET_ITEM(list.ptr(), index++, entry.ptr());
    }
    return list;
}

}  // namespace host
