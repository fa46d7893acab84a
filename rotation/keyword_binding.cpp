// Argument binding for swivel's functions of two positional parameters followed by
// keyword-only ones, with the TypeError messages a Python 3 function of that signature gives.
#include "rotation/keyword_binding.h"

#include "host/strings.h"

#include <string>

namespace rotation {

namespace {

constexpr Py_ssize_t positional_count = 2;

// The parameter a keyword names: its index, or -1 when it names none. A keyword of either
// string type matches by its text.
Py_ssize_t parameter_index(const keyword_signature &s, PyObject *keyword) {
    for (Py_ssize_t index = 0; index < s.count; ++index) {
        if (keyword == s.names[index].ptr()) {
            return index;
        }
    }
    for (Py_ssize_t index = 0; index < s.count; ++index) {
        if (host::text_equals(keyword, s.texts[index])) {
            return index;
        }
    }
    return -1;
}

bool keyword_error(const keyword_signature &s, const char *rest, PyObject *keyword) {
    host::object shown = host::keyword_display_bytes(keyword);
    if (shown) {
        PyErr_Format(PyExc_TypeError, "%s() %s '%.200s'", s.function, rest,
                     host::bytes_characters(shown));
    }
    return false;
}

bool bind_keywords(const keyword_signature &s, PyObject *keywords, host::object *bound) {
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(keywords, &position, &key, &value)) {
        if (!host::is_keyword_string(key)) {
            PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", s.function);
            return false;
        }
        Py_ssize_t index = parameter_index(s, key);
        if (index < 0) {
            return keyword_error(s, "got an unexpected keyword argument", key);
        }
        if (bound[index]) {
            return keyword_error(s, "got multiple values for argument", key);
        }
        bound[index] = host::borrow_reference(value);
    }
    return true;
}

}  // namespace

bool bind_keyword_arguments(const keyword_signature &s, host::handle positional,
                            host::handle keywords, host::object *bound) {
    const Py_ssize_t count = PyTuple_GET_SIZE(positional.ptr());
    for (Py_ssize_t index = 0; index < count && index < positional_count; ++index) {
        bound[index] = host::borrow_reference(PyTuple_GET_ITEM(positional.ptr(), index));
    }
    // The order of the host's own checks: the keywords, then the count, then what is missing.
    if (keywords && !bind_keywords(s, keywords.ptr(), bound)) {
        return false;
    }
    if (count > positional_count) {
        PyErr_Format(PyExc_TypeError, "%s() takes 2 positional arguments but %zd were given",
                     s.function, count);
        return false;
    }
    if (!bound[0] && !bound[1]) {
        PyErr_Format(PyExc_TypeError,
                     "%s() missing 2 required positional arguments: '%s' and '%s'", s.function,
                     s.texts[0], s.texts[1]);
        return false;
    }
    if (!bound[0] || !bound[1]) {
        PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: '%s'",
                     s.function, bound[0] ? s.texts[1] : s.texts[0]);
        return false;
    }
    for (Py_ssize_t index = positional_count; index < s.count; ++index) {
        if (!bound[index]) {
            bound[index] = s.defaults[index];
        }
    }
    return true;
}

}  // namespace rotation
