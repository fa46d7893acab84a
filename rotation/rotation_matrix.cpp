// `rotation_matrix`: the geometry that `rotate` warps with, as a matrix and a size.
//
//     def rotation_matrix(shape, angle, *, scale=1.0, fit="expand"):
//         return the 2 x 3 float64 matrix from input pixel centres to copy pixel centres,
//                and the copy's (height, width)
//
// What it returns is what rotate(img, angle, scale=scale, fit=fit) warps an image of that
// shape with, read from the same function (rotation/geometry.h); its argument checks and
// messages are rotate's, under its own name.
#include "rotation/rotation_matrix.h"

#include "host/calls.h"
#include "host/code.h"
#include "host/errors.h"
#include "host/namespace.h"
#include "host/numbers.h"
#include "host/strings.h"
#include "rotation/arguments.h"
#include "rotation/function_entry.h"
#include "rotation/geometry.h"
#include "rotation/keyword_binding.h"
#include "runtime/function.h"
#include "runtime/source_lines.h"

namespace rotation {

namespace {

using host::handle;
using host::object;

constexpr const char *function_name = "rotation_matrix";
constexpr const char *traceback_name = "swivel.rotation_matrix";
constexpr Py_ssize_t parameter_count = 4;
constexpr const char *parameter_texts[parameter_count] = {"shape", "angle", "scale", "fit"};

// Flagged as the host flags a plain function's code, so that introspection reads it as one.
constexpr int code_flags = CO_OPTIMIZED | CO_NEWLOCALS;

struct matrix_values {
    object function_name;
    object names[parameter_count];
    object np;
    object array;
    object defaults[parameter_count];  // scale and fit's; shape and angle have none
    object keyword_defaults;
    object code;
};

matrix_values &values() {
    // Never destroyed: the values live until the process ends, after the host itself.
    static matrix_values *instance = new matrix_values();
    return *instance;
}

bool prepare_values() {
    matrix_values &v = values();
    if (!(v.function_name = host::intern_name(function_name)) ||
        !(v.np = host::intern_name("np")) || !(v.array = host::intern_name("array")) ||
        !(v.defaults[2] = host::make_float(1.0)) ||
        !(v.defaults[3] = host::intern_name("expand")) ||
        !(v.keyword_defaults = host::steal_reference(PyDict_New()))) {
        return false;
    }
    for (Py_ssize_t k = 0; k < parameter_count; ++k) {
        if (!(v.names[k] = host::intern_name(parameter_texts[k]))) return false;
    }
    for (Py_ssize_t k = 2; k < parameter_count; ++k) {
        if (PyDict_SetItem(v.keyword_defaults.ptr(), v.names[k].ptr(), v.defaults[k].ptr()) != 0) {
            return false;
        }
    }
    object locals = host::make_tuple({v.names[0], v.names[1], v.names[2], v.names[3]});
    if (!locals) return false;
    host::code_description code = {runtime::source_file, function_name,
                                    runtime::source_line::define_rotation_matrix, 2, code_flags,
                                    locals};
    code.keyword_only_count = 2;
    return static_cast<bool>(v.code = host::make_function_code(code));
}

// A shape entry at least 1, as a C long.
bool size_entry(handle shape, Py_ssize_t index, long &value) {
    object entry = host::item_at(shape, index);
    if (!entry) return false;
    object exact = host::steal_reference(PyNumber_Index(entry.ptr()));
    return exact && host::integer_value(exact, value);
}

// (height, width) or (height, width, channels), as an array's shape reads: the first two
// entries whole numbers of at least 1.
bool read_shape(handle shape, long &height, long &width) {
    const bool sequence = !host::is_keyword_string(shape) && PySequence_Check(shape.ptr());
    Py_ssize_t length = sequence ? PySequence_Length(shape.ptr()) : -1;
    if (length < 0 && sequence) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
    }
    const std::string expected = about(function_name, "shape",
                                       "must be (height, width) or (height, width, channels), "
                                       "not ");
    if (length != 2 && length != 3) {
        if (length < 0) {
            PyErr_Format(PyExc_TypeError, "%s%.200s", expected.c_str(), type_name(shape));
        } else {
            host::raise_showing(PyExc_ValueError, expected.c_str(), shape, "");
        }
        return false;
    }
    if (!size_entry(shape, 0, height) || !size_entry(shape, 1, width)) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
        host::raise_showing(PyExc_TypeError,
                            about(function_name, "shape", "must hold whole numbers, not ").c_str(),
                            shape, "");
        return false;
    }
    if (height < 1 || width < 1) {
        host::raise_showing(PyExc_ValueError,
                            about(function_name, "shape",
                                  "must be at least 1 pixel high and wide, not ")
                                .c_str(),
                            shape, "");
        return false;
    }
    return true;
}

object rotation_matrix(call_frame &frame, object (&arguments)[parameter_count]) {
    long height = 0;
    long width = 0;
    if (!read_shape(arguments[0], height, width)) return {};
    rotate_choices chosen;
    if (!read_turn(function_name, arguments[1], arguments[2], arguments[3], chosen)) return {};
    const copy_geometry made =
        turn_geometry(width, height, chosen.angle, chosen.scale, chosen.fit);
    const matrix_values &v = values();
    object array = frame.attribute_of(v.np, v.array);
    if (!array) return {};
    object matrix = matrix_array(array, made);
    if (!matrix) return {};
    object rows = host::steal_reference(PyLong_FromDouble(made.height));
    if (!rows) return {};
    object columns = host::steal_reference(PyLong_FromDouble(made.width));
    if (!columns) return {};
    object size = host::make_tuple({rows, columns});
    if (!size) return {};
    return host::make_tuple({matrix, size});
}

bool bind_matrix_arguments(handle positional, handle keywords,
                           object (&bound)[parameter_count]) {
    const matrix_values &v = values();
    const handle names[parameter_count] = {v.names[0], v.names[1], v.names[2], v.names[3]};
    const keyword_signature signature = {function_name, parameter_texts, names, v.defaults,
                                         parameter_count};
    return bind_keyword_arguments(signature, positional, keywords, bound);
}

constexpr entry_parts<parameter_count> parts = {
    function_name, traceback_name, runtime::source_line::define_rotation_matrix,
    bind_matrix_arguments, rotation_matrix};

PyObject *rotation_matrix_entry(PyObject *self, PyObject *positional, PyObject *keywords) {
    return enter(parts, self, positional, keywords);
}

const PyMethodDef method_entry = {
    function_name,
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(rotation_matrix_entry)),
    METH_VARARGS | METH_KEYWORDS,
    nullptr,
};

}  // namespace

bool define_rotation_matrix(handle function_type, handle module_name, handle globals) {
    if (!prepare_values()) return false;
    const matrix_values &v = values();
    object function = runtime::make_function(
        reinterpret_cast<PyTypeObject *>(function_type.ptr()),
        {&method_entry, v.function_name, v.function_name, module_name, globals, v.code});
    return function && runtime::set_keyword_defaults(function, v.keyword_defaults) &&
           host::store_name(globals, v.function_name, function);
}

}  // namespace rotation
