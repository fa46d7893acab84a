// Argument binding of `rotate(img, angle, *, scale=1.0, fit="expand", border="constant",
// fill=0, interpolation="lanczos")`.
#include "rotation/rotate_binding.h"

#include "host/strings.h"

namespace rotation {

namespace {

// The order here is the parameter order shared by the names array in parameter_index, the bound
// slots and the prepared defaults. Changing one without the others would store a keyword's value
// under the wrong parameter.
constexpr const char *parameter_texts[rotate_parameter_count] = {
    "img", "angle", "scale", "fit", "border", "fill", "interpolation"};

// The parameter a keyword names: its index, or -1 when it names none. A keyword of either
// string type matches by its text.
Py_ssize_t parameter_index(const rotate_values &v, PyObject *keyword) {
    const host::handle names[rotate_parameter_count] = {v.img, v.angle, v.scale, v.fit,
                                                         v.border, v.fill, v.interpolation};
    // Identity comes first because the prepared names are interned, and a keyword written in a
    // call is normally the same interned object, so no text is compared.
    for (Py_ssize_t index = 0; index < rotate_parameter_count; ++index) {
        if (keyword == names[index].ptr()) {
            return index;
        }
    }
    // An equal string that is a different object, such as a key built at run time and passed
    // through **kwargs, misses the first pass and is found here by its text.
    for (Py_ssize_t index = 0; index < rotate_parameter_count; ++index) {
        if (host::text_equals(keyword, parameter_texts[index])) {
            return index;
        }
    }
    return -1;
}

// Always returns false, so a caller can report and fail in one statement. The TypeError is raised
// only when the keyword could be turned into displayable bytes.
bool keyword_error(const char *format, PyObject *keyword) {
    host::object shown = host::keyword_display_bytes(keyword);
    if (shown) {
        PyErr_Format(PyExc_TypeError, format, host::bytes_characters(shown));
    }
    return false;
}

bool bind_keywords(const rotate_values &v, PyObject *keywords,
                   host::object (&bound)[rotate_parameter_count]) {
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    // PyDict_Next lends key and value without new references, so the dict must not change during
    // the walk and each value kept needs a reference of its own.
    while (PyDict_Next(keywords, &position, &key, &value)) {
        if (!host::is_keyword_string(key)) {
            PyErr_SetString(PyExc_TypeError, "rotate() keywords must be strings");
            return false;
        }
        Py_ssize_t index = parameter_index(v, key);
        if (index < 0) {
            return keyword_error("rotate() got an unexpected keyword argument '%.200s'", key);
        }
        // A filled slot means the parameter already has a value: rotate(a, b, img=c) finds slot 0
        // taken by a. This relies on the caller passing in empty slots.
        if (bound[index]) {
            return keyword_error("rotate() got multiple values for argument '%.200s'", key);
        }
        bound[index] = host::borrow_reference(value);
    }
    return true;
}

}  // namespace

bool bind_rotate_arguments(host::handle positional, host::handle keywords,
                           host::object (&bound)[rotate_parameter_count]) {
    const rotate_values &v = rotate_prepared();
    const Py_ssize_t count = PyTuple_GET_SIZE(positional.ptr());
    // Surplus positionals are skipped here, which keeps the index within the two positional slots;
    // the count check further down reports them.
    for (Py_ssize_t index = 0; index < count && index < rotate_positional_count; ++index) {
        bound[index] = host::borrow_reference(PyTuple_GET_ITEM(positional.ptr(), index));
    }
    // The order of the host's own checks: the keywords, then the count, then what is missing.
    if (keywords && !bind_keywords(v, keywords.ptr(), bound)) {
        return false;
    }
    if (count > rotate_positional_count) {
        PyErr_Format(PyExc_TypeError, "rotate() takes 2 positional arguments but %zd were given",
                     count);
        return false;
    }
    // Both missing has its own plural message, so the next test is left with exactly one empty
    // slot to name.
    if (!bound[0] && !bound[1]) {
        PyErr_SetString(PyExc_TypeError,
                        "rotate() missing 2 required positional arguments: 'img' and 'angle'");
        return false;
    }
    if (!bound[0] || !bound[1]) {
        PyErr_Format(PyExc_TypeError, "rotate() missing 1 required positional argument: '%s'",
                     bound[0] ? "angle" : "img");
        return false;
    }
    for (Py_ssize_t index = rotate_positional_count; index < rotate_parameter_count; ++index) {
        if (!bound[index]) {
            bound[index] = v.defaults[index];
        }
    }
    return true;
}

}  // namespace rotation
