// Argument binding of `rotate_image(img, angle, crop=False, scale=1.0)`.
#include "rotation/rotate_image_binding.h"

#include "host/calls.h"
#include "host/strings.h"
#include "rotation/rotate_image_names.h"

namespace rotation {

namespace {

constexpr const char *function_name = "rotate_image";
constexpr Py_ssize_t required_count = 2;
constexpr const char *parameter_texts[parameter_count] = {"img", "angle", "crop", "scale"};

host::handle parameter_name(Py_ssize_t index) {
    const prepared_values &n = prepared();
    const host::handle names[parameter_count] = {n.img, n.angle, n.crop, n.scale};
    return names[index];
}

bool count_error(const char *bound, Py_ssize_t expected, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 function_name, bound, expected, expected == 1 ? "" : "s", given);
    return false;
}

// The parameter a keyword names: its index, or -1 when it names none. Keywords are strings of
// either type here; both match by their text.
Py_ssize_t parameter_index(PyObject *keyword) {
    for (Py_ssize_t index = 0; index < parameter_count; ++index) {
        if (keyword == parameter_name(index).ptr() ||
            host::text_equals(keyword, parameter_texts[index])) {
            return index;
        }
    }
    return -1;
}

// The keyword value for a parameter, found under its interned name or, failing that, under a
// key of the other string type with the same text. Null without an exception when absent.
PyObject *find_keyword(PyObject *keywords, Py_ssize_t index, Py_ssize_t remaining) {
    PyObject *value = host::find_in_dict(keywords, parameter_name(index));
    if (value || PyErr_Occurred() || remaining == 0) {
        return value;
    }
    Py_ssize_t position = 0;
    PyObject *key;
    while (PyDict_Next(keywords, &position, &key, &value)) {
        if (host::is_other_string(key) && parameter_index(key) == index) {
            return value;
        }
    }
    return nullptr;
}

bool keyword_error(const char *format, PyObject *keyword) {
    host::object shown = host::keyword_display_bytes(keyword);
    if (shown) {
        PyErr_Format(PyExc_TypeError, format, function_name, host::bytes_characters(shown));
    }
    return false;
}

// Examines every keyword in the mapping's order; the first bad one decides the error.
bool bind_remaining_keywords(PyObject *keywords, Py_ssize_t positional_count,
                             host::object (&bound)[parameter_count]) {
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(keywords, &position, &key, &value)) {
        if (!host::is_keyword_string(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function_name);
            return false;
        }
        Py_ssize_t index = parameter_index(key);
        if (index < 0) {
            return keyword_error("%.200s() got an unexpected keyword argument '%.200s'", key);
        }
        if (index < positional_count) {
            return keyword_error("%s() got multiple values for keyword argument '%s'", key);
        }
        bound[index] = host::borrow_reference(value);
    }
    return true;
}

}  // namespace

bool bind_arguments(host::handle positional, host::handle keywords,
                    host::object (&bound)[parameter_count]) {
    const Py_ssize_t count = PyTuple_GET_SIZE(positional.ptr());
    if (count > parameter_count) {
        return count_error("at most", parameter_count, count);
    }
    for (Py_ssize_t index = 0; index < count; ++index) {
        bound[index] = host::borrow_reference(PyTuple_GET_ITEM(positional.ptr(), index));
    }
    PyObject *mapping = keywords.ptr();
    Py_ssize_t remaining = mapping ? PyDict_Size(mapping) : 0;
    for (Py_ssize_t index = count; index < parameter_count; ++index) {
        PyObject *value = remaining > 0 ? find_keyword(mapping, index, remaining) : nullptr;
        if (value) {
            bound[index] = host::borrow_reference(value);
            --remaining;
        } else if (PyErr_Occurred()) {
            return false;
        } else if (index < required_count) {
            // The count shown is the number of parameters bound ahead of the missing one.
            return count_error("at least", required_count, index);
        }
    }
    if (remaining > 0 && !bind_remaining_keywords(mapping, count, bound)) {
        return false;
    }
    const prepared_values &s = prepared();
    if (!bound[2]) {
        bound[2] = host::borrow_reference(Py_False);
    }
    if (!bound[3]) {
        bound[3] = s.one_float;
    }
    return true;
}

}  // namespace rotation
