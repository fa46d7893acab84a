// The checks of the arguments that `rotate` and `rotation_matrix` share, with their messages.
#include "rotation/arguments.h"

#include "host/errors.h"
#include "host/strings.h"
#include "rotation/geometry.h"

#include <cmath>

namespace rotation {

namespace {

// Turns the angle, scale and fit arguments into plain C numbers, stopping at the first bad one
// with a Python exception set. read_turn drives the work: each number passes through real_number
// and then a range test, and the fit text goes to choose, which searches this table. The position
// found is the result, so the order here must stay that of fit_index: 'same' gives 1, which is
// fit_same.
constexpr const char *fit_texts[] = {"expand", "same", "inside"};

}  // namespace

const parameter_choices fit_choices = {"fit", "'expand', 'same' or 'inside'", fit_texts, 3};

const char *type_name(host::handle value) { return Py_TYPE(value.ptr())->tp_name; }

std::string about(const char *function, const char *parameter, const char *rest) {
    return std::string(function) + "() argument '" + parameter + "' " + rest;
}

int choose(const char *function, host::handle value, const parameter_choices &p) {
    // Built before the checks because the TypeError and the ValueError share it; only what follows
    // "not " differs, a type name or the value itself.
    const std::string expected = about(function, p.parameter, "must be ") + p.allowed + ", not ";
    if (!host::is_keyword_string(value)) {
        PyErr_Format(PyExc_TypeError, "%s%.200s", expected.c_str(), type_name(value));
        return -1;
    }
    for (std::size_t k = 0; k < p.count; ++k) {
        if (host::text_equals(value, p.texts[k])) {
            return static_cast<int>(k);
        }
    }
    host::raise_showing(PyExc_ValueError, expected.c_str(), value, "");
    return -1;
}

bool as_double(host::handle value, double &result) {
    result = PyFloat_AsDouble(value.ptr());
    // -1.0 is also a legitimate value, so only a pending exception marks failure. An exception
    // already set on entry would make a real -1.0 look like one.
    return !(result == -1.0 && PyErr_Occurred());
}

bool real_number(const char *function, host::handle value, const char *parameter,
                 double &result) {
    if (PyNumber_Check(value.ptr()) && !PyComplex_Check(value.ptr())) {
        if (as_double(value, result)) {
            return true;
        }
        // Only a TypeError is replaced by the message naming the parameter. Others pass through
        // unchanged, such as the OverflowError of an int too large for a double.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
            return false;
        }
        PyErr_Clear();
    }
    PyErr_Format(PyExc_TypeError, "%s%.200s",
                 about(function, parameter, "must be a real number, not ").c_str(),
                 type_name(value));
    return false;
}

bool read_turn(const char *function, host::handle angle, host::handle scale, host::handle fit,
               rotate_choices &chosen) {
    if (!real_number(function, angle, "angle", chosen.angle)) return false;
    if (!std::isfinite(chosen.angle)) {
        host::raise_showing(PyExc_ValueError,
                            about(function, "angle", "must be finite, not ").c_str(), angle, "");
        return false;
    }
    if (!real_number(function, scale, "scale", chosen.scale)) return false;
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with 0 and negatives; infinity passes this half and fails the second.
    if (!(chosen.scale > 0) || !std::isfinite(chosen.scale)) {
        host::raise_showing(PyExc_ValueError,
                            about(function, "scale", "must be positive and finite, not ").c_str(),
                            scale, "");
        return false;
    }
    return (chosen.fit = choose(function, fit, fit_choices)) >= 0;
}

}  // namespace rotation
