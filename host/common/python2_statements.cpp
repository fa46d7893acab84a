// The behaviours of 2.7's statements on every host: the print statement's writes after the family's soft-space step, and fixed-count unpacking with the host's two error messages.
#include "host/python2_statements.h"

#include "host/common/family_parts.h"

namespace host {

// Carries out two statements of 2.7: printing one value and unpacking into a fixed number of
// targets. Printing writes an optional space, the text and a line feed as separate steps and stops
// at the first failure. unpack_exactly has a direct path for exact tuples and lists and an
// iterator path for everything else. Both paths report a wrong count through too_many and too_few,
// which set ValueError and return false for the caller to pass on.
bool print_line(handle text, handle softspace_name) {
    // Borrowed from the sys module; held for the writes, which may run code that rebinds it.
    // 2.7 declares the name without const.
    object stream = borrow_reference(PySys_GetObject(const_cast<char *>("stdout")));
    if (!stream) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        return false;
    }
    if (take_soft_space(stream, softspace_name) && PyFile_WriteString(" ", stream.ptr()) != 0) {
        return false;
    }
    if (PyFile_WriteObject(text.ptr(), stream.ptr(), Py_PRINT_RAW) != 0) {
        return false;
    }
    return PyFile_WriteString("\n", stream.ptr()) == 0;
}

namespace {

bool too_many(std::size_t count) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)",
                 static_cast<Py_ssize_t>(count));
    return false;
}

bool too_few(Py_ssize_t found) {
    // `%.1s` prints the plural ending: 1 found gives "need more than 1 value to unpack", 0 found
    // gives "need more than 0 values to unpack".
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", found,
                 found == 1 ? "" : "s");
    return false;
}

void clear_items(object *items, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        items[k].reset();
    }
}

}  // namespace

bool unpack_exactly(handle value, object *items, std::size_t count) {
    PyObject *sequence = value.ptr();
    const Py_ssize_t wanted = static_cast<Py_ssize_t>(count);
    // Exact types only, because a subclass may define its own iteration, which the direct read of
    // the item array would bypass.
    if (PyTuple_CheckExact(sequence) || PyList_CheckExact(sequence)) {
        Py_ssize_t size = PyTuple_CheckExact(sequence) ? PyTuple_GET_SIZE(sequence)
                                                       : PyList_GET_SIZE(sequence);
        // The size is settled before anything is stored, so a wrong count on this path leaves
        // `items` untouched.
        if (size > wanted) {
            return too_many(count);
        }
        if (size < wanted) {
            return too_few(size);
        }
        PyObject **source = PyTuple_CheckExact(sequence)
                                ? &PyTuple_GET_ITEM(sequence, 0)
                                : &PyList_GET_ITEM(sequence, 0);
        for (std::size_t k = 0; k < count; ++k) {
            items[k] = borrow_reference(source[k]);
        }
        return true;
    }
    object iterator = steal_reference(PyObject_GetIter(sequence));
    if (!iterator) {
        return false;
    }
    // The slot is called directly, and it may signal the end by null with no exception set as well
    // as by StopIteration; both endings are handled below.
    iternextfunc next = Py_TYPE(iterator.ptr())->tp_iternext;
    for (std::size_t k = 0; k < count; ++k) {
        items[k] = steal_reference(next(iterator.ptr()));
        if (!items[k]) {
            // Drops what was already stored, so failure leaves no partial result. With three
            // targets and two values, the third step fails at k = 2, items 0 and 1 are reset, and
            // the message says "need more than 2 values".
            clear_items(items, k);
            if (PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_StopIteration)) {
                    return false;
                }
                PyErr_Clear();
            }
            return too_few(static_cast<Py_ssize_t>(k));
        }
    }
    // One step past the last target shows whether the iterator is exhausted. At most count + 1
    // values are drawn, so an endless iterator still ends in an error.
    object extra = steal_reference(next(iterator.ptr()));
    if (extra) {
        clear_items(items, count);
        return too_many(count);
    }
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_StopIteration)) {
            clear_items(items, count);
            return false;
        }
        PyErr_Clear();
    }
    return true;
}

}  // namespace host
