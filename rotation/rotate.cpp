// `rotate`: a turned copy of an image, with a choice of canvas, border and interpolation.
#include "rotation/rotate.h"

#include "host/calls.h"
#include "host/errors.h"
#include "host/namespace.h"
#include "host/numbers.h"
#include "host/strings.h"
#include "rotation/arguments.h"
#include "rotation/function_entry.h"
#include "rotation/geometry.h"
#include "rotation/opencv_warp.h"
#include "rotation/rotate_binding.h"
#include "rotation/rotate_values.h"
#include "runtime/function.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"
#include "runtime/traceback.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace rotation {

namespace {

using host::handle;
using host::object;

namespace source_line = runtime::source_line;

constexpr const char *traceback_name = "swivel.rotate";

constexpr const char *function_name = "rotate";

// The texts of border and interpolation, and the OpenCV constant each stands for.
constexpr const char *border_texts[] = {"constant", "replicate", "reflect"};
constexpr object rotate_values::*border_constants[] = {&rotate_values::BORDER_CONSTANT,
                                                       &rotate_values::BORDER_REPLICATE,
                                                       &rotate_values::BORDER_REFLECT};
constexpr const char *interpolation_texts[] = {"lanczos", "cubic", "linear", "nearest"};
constexpr object rotate_values::*interpolation_constants[] = {
    &rotate_values::INTER_LANCZOS4, &rotate_values::INTER_CUBIC, &rotate_values::INTER_LINEAR,
    &rotate_values::INTER_NEAREST};

enum border_index { border_constant, border_replicate, border_reflect };
enum interpolation_index { interpolation_lanczos, interpolation_cubic, interpolation_linear,
                           interpolation_nearest };

constexpr parameter_choices border_choices = {"border", "'constant', 'replicate' or 'reflect'",
                                              border_texts, 3};
constexpr parameter_choices interpolation_choices = {
    "interpolation", "'lanczos', 'cubic', 'linear' or 'nearest'", interpolation_texts, 4};

// The element types OpenCV's warp takes, by NumPy's names.
constexpr const char *element_types[] = {"uint8", "uint16", "int16", "float32", "float64"};
constexpr int most_channels = 4;  // what one border value per channel can hold

std::string about(const char *parameter, const char *rest) {
    return rotation::about(function_name, parameter, rest);
}

bool real_number(handle value, const char *parameter, double &result) {
    return rotation::real_number(function_name, value, parameter, result);
}

// What the input step learns of `img`.
struct input_image {
    object h;  // the shape's first two entries, as the shape holds them
    object w;
    long height = 0;
    long width = 0;
    long channels = 1;
    bool channel_axis = false;  // a third axis, kept even when it holds one channel
};

// A shape entry as a C long.
bool shape_entry(handle shape, Py_ssize_t index, object &entry, long &value) {
    entry = host::item_at(shape, index);
    return entry && host::integer_value(entry, value);
}

bool read_input(const call_frame &frame, handle img, input_image &input) {
    const rotate_values &v = rotate_prepared();
    object ndarray = frame.attribute_of(v.np, v.ndarray);
    if (!ndarray) return false;
    int is_array = PyObject_IsInstance(img.ptr(), ndarray.ptr());
    if (is_array < 0) return false;
    if (!is_array) {
        PyErr_Format(PyExc_TypeError, "%s%.200s",
                     about("img", "must be a NumPy array, not ").c_str(), type_name(img));
        return false;
    }
    object shape = host::attribute(img, v.shape);
    if (!shape) return false;
    Py_ssize_t dimensions = PyObject_Length(shape.ptr());
    if (dimensions < 0) return false;
    if (dimensions == 3) {
        object entry;
        if (!shape_entry(shape, 2, entry, input.channels)) return false;
        input.channel_axis = true;
    }
    if ((dimensions != 2 && dimensions != 3) || input.channels < 1 ||
        input.channels > most_channels) {
        host::raise_showing(PyExc_ValueError,
                            about("img", "must have the shape (height, width) or (height, "
                                         "width, channels) with 1 to 4 channels, not ")
                                .c_str(),
                            shape, "");
        return false;
    }
    if (!shape_entry(shape, 0, input.h, input.height) ||
        !shape_entry(shape, 1, input.w, input.width)) {
        return false;
    }
    if (input.height < 1 || input.width < 1) {
        host::raise_showing(PyExc_ValueError,
                            about("img", "must be at least 1 pixel high and wide, not of shape ")
                                .c_str(),
                            shape, "");
        return false;
    }
    object dtype = host::attribute(img, v.dtype);
    if (!dtype) return false;
    object type_text = host::attribute(dtype, v.name);
    if (!type_text) return false;
    if (host::is_keyword_string(type_text)) {
        for (const char *known : element_types) {
            if (host::text_equals(type_text, known)) {
                return true;
            }
        }
    }
    const char *shown = host::text_characters(type_text);
    if (shown) {
        PyErr_Format(PyExc_TypeError, "%s%.200s",
                     about("img", "must hold uint8, uint16, int16, float32 or float64 "
                                  "elements, not ")
                         .c_str(),
                     shown);
    }
    return false;
}

// What the choices step makes of the other arguments.
struct choices : rotate_choices {
    int border = border_constant;
    int interpolation = interpolation_lanczos;
    object border_value;  // the fill, one value per channel of the four OpenCV takes
    bool zero_fill = false;  // every value of the fill is 0: OpenCV's default border
};

// The fill as OpenCV's border value: a number for every channel, or one number per channel.
object border_value(handle fill, long channels, bool &zero) {
    double values[most_channels] = {0, 0, 0, 0};
    const std::string expected =
        about("fill", "must be a real number or a sequence of them, one per channel, not ");
    if (PyNumber_Check(fill.ptr()) && !PySequence_Check(fill.ptr())) {
        if (!real_number(fill, "fill", values[0])) return {};
        std::fill(values + 1, values + most_channels, values[0]);
    } else {
        object items;
        if (!host::is_keyword_string(fill) && PySequence_Check(fill.ptr())) {
            items = host::steal_reference(PySequence_Fast(fill.ptr(), ""));
            if (!items) {
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) return {};
                PyErr_Clear();
            }
        }
        if (!items) {
            PyErr_Format(PyExc_TypeError, "%s%.200s", expected.c_str(), type_name(fill));
            return {};
        }
        // A list comes back as the caller's own, and reading an entry as a number runs the
        // entry's code, which may empty that list or drop the entry being read: the entries
        // are read from a tuple of their own, which holds each of them until the end.
        if (items.ptr() == fill.ptr() && PyList_Check(items.ptr()) &&
            !(items = host::steal_reference(PyList_AsTuple(items.ptr())))) {
            return {};
        }
        Py_ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
        if (count != 1 && count != channels) {
            PyErr_Format(PyExc_ValueError,
                         "rotate() argument 'fill' must hold one value, or one per channel "
                         "(%ld), not %zd",
                         channels, count);
            return {};
        }
        for (Py_ssize_t k = 0; k < count; ++k) {
            handle item = PySequence_Fast_GET_ITEM(items.ptr(), k);
            if (!real_number(item, "fill", values[k])) return {};
        }
        if (count == 1) {
            std::fill(values + 1, values + most_channels, values[0]);
        }
    }
    zero = std::all_of(values, values + most_channels, [](double value) { return value == 0; });
    object numbers[most_channels];
    for (int k = 0; k < most_channels; ++k) {
        if (!(numbers[k] = host::make_float(values[k]))) return {};
    }
    return host::make_tuple({numbers[0], numbers[1], numbers[2], numbers[3]});
}

bool read_choices(object (&arguments)[rotate_parameter_count], const input_image &input,
                  choices &chosen) {
    if (!read_turn(function_name, arguments[1], arguments[2], arguments[3], chosen)) {
        return false;
    }
    if ((chosen.border = choose(function_name, arguments[4], border_choices)) < 0) return false;
    chosen.border_value = border_value(arguments[5], input.channels, chosen.zero_fill);
    if (!chosen.border_value) return false;
    return (chosen.interpolation = choose(function_name, arguments[6], interpolation_choices)) >=
           0;
}

// The output size and the 2 x 3 matrix of the warp.
struct geometry {
    object width;
    object height;
    object rot_mat;
};

// The copy's geometry (rotation/geometry.h), as the warp takes it. Every fit turns about
// the centre of the pixel grid, so that a quarter turn moves every pixel onto a pixel and
// `expand`'s canvas is centred on the turned image to the last bit.
bool make_geometry(call_frame &frame, const input_image &input, const choices &chosen,
                   geometry &result) {
    const rotate_values &v = rotate_prepared();
    frame.line = source_line::rotate_canvas;
    const copy_geometry made = turn_geometry(input.width, input.height, chosen.angle,
                                             chosen.scale, chosen.fit);
    if (!(result.width = host::steal_reference(PyLong_FromDouble(made.width))) ||
        !(result.height = host::steal_reference(PyLong_FromDouble(made.height)))) {
        return false;
    }
    frame.line = source_line::rotate_matrix;
    object array = frame.attribute_of(v.np, v.array);
    if (!array) return false;
    return static_cast<bool>(result.rot_mat = matrix_array(array, made));
}

// OpenCV gives a one-channel image back without its channel axis; an input that had one gets
// it back.
object with_channel_axis(object im_result, const input_image &input, const geometry &canvas) {
    if (!im_result || !input.channel_axis || input.channels != 1) {
        return im_result;
    }
    const rotate_values &v = rotate_prepared();
    object reshape = host::attribute(im_result, v.reshape);
    if (!reshape) return {};
    object shape = host::make_tuple({canvas.height, canvas.width, v.one});
    if (!shape) return {};
    return host::call(reshape, {shape});
}

object warp(call_frame &frame, handle img, const input_image &input, const choices &chosen,
            const geometry &canvas) {
    const rotate_values &v = rotate_prepared();
    frame.line = source_line::rotate_warp;
    object warp_function = frame.attribute_of(v.cv2, v.warpAffine);
    if (!warp_function) return {};
    object size = host::make_tuple({canvas.width, canvas.height});
    if (!size) return {};
    object flags = frame.attribute_of(
        v.cv2, v.*interpolation_constants[chosen.interpolation]);
    if (!flags) return {};
    object im_result;
    if (chosen.fit != fit_inside && chosen.border == border_constant && chosen.zero_fill &&
        chosen.interpolation == interpolation_lanczos) {
        // Lanczos with OpenCV's own border, a constant 0: the warp of rotate_image, which
        // swivel's kernel answers where it gives OpenCV's bytes.
        im_result = warp_affine(warp_function, img, canvas.rot_mat, size, v.flags_keyword, flags);
        return with_channel_axis(std::move(im_result), input, canvas);
    }
    // inside has no border area; the interpolation's taps past the image's edge read the edge
    // pixels, so that no fill value blends into the pixels along it.
    object border_mode = frame.attribute_of(
        v.cv2, chosen.fit == fit_inside ? v.BORDER_REPLICATE
                                        : v.*border_constants[chosen.border]);
    if (!border_mode) return {};
    if (chosen.interpolation == interpolation_lanczos || chosen.interpolation == interpolation_cubic) {
        // The same call, which swivel's kernels answer for each border where they give
        // OpenCV's bytes.
        im_result = warp_affine(warp_function, img, canvas.rot_mat, size, v.warp_keywords, flags,
                                border_mode, chosen.border_value);
    } else {
        im_result = host::call_with_keywords(warp_function, {img, canvas.rot_mat, size},
                                             v.warp_keywords,
                                             {flags, border_mode, chosen.border_value});
    }
    return with_channel_axis(std::move(im_result), input, canvas);
}

object rotate(call_frame &frame, object (&arguments)[rotate_parameter_count]) {
    handle img = arguments[0];

    frame.line = source_line::rotate_input;
    input_image input;
    if (!read_input(frame, img, input)) return {};

    frame.line = source_line::rotate_choices;
    choices chosen;
    if (!read_choices(arguments, input, chosen)) return {};

    geometry canvas;
    if (!make_geometry(frame, input, chosen, canvas)) return {};
    return warp(frame, img, input, chosen, canvas);
}

constexpr entry_parts<rotate_parameter_count> parts = {"rotate", traceback_name, source_line::rotate_binding,
                                                        bind_rotate_arguments, rotate};

PyObject *rotate_entry(PyObject *self, PyObject *positional, PyObject *keywords) {
    return enter(parts, self, positional, keywords);
}

const PyMethodDef method_entry = {
    "rotate",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(rotate_entry)),
    METH_VARARGS | METH_KEYWORDS,
    nullptr,
};

}  // namespace

bool define_rotate(handle function_type, handle module_name, handle globals) {
    if (!prepare_rotate_values()) return false;
    const rotate_values &v = rotate_prepared();
    object function = runtime::make_function(
        reinterpret_cast<PyTypeObject *>(function_type.ptr()),
        {&method_entry, v.rotate, v.rotate, module_name, globals, v.code});
    return function && runtime::set_keyword_defaults(function, v.keyword_defaults) &&
           host::store_name(globals, v.rotate, function);
}

}  // namespace rotation
