// `rotate`: a turned copy of an image, with a choice of canvas, border and interpolation.
#include "rotation/rotate.h"

#include "host/calls.h"
#include "host/errors.h"
#include "host/namespace.h"
#include "host/numbers.h"
#include "host/strings.h"
#include "rotation/canvas.h"
#include "rotation/function_entry.h"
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

// One text a parameter may take and, where it stands for one, the OpenCV constant's name.
struct choice {
    const char *text;
    object rotate_values::*constant;
};

struct parameter_choices {
    const char *parameter;
    const char *allowed;  // as the messages list them
    const choice *choices;
    std::size_t count;
};

enum fit_index { fit_expand, fit_same, fit_inside };
enum border_index { border_constant, border_replicate, border_reflect };
enum interpolation_index { interpolation_lanczos, interpolation_cubic, interpolation_linear,
                           interpolation_nearest };

constexpr choice fit_texts[] = {{"expand", nullptr}, {"same", nullptr}, {"inside", nullptr}};
constexpr choice border_texts[] = {{"constant", &rotate_values::BORDER_CONSTANT},
                                   {"replicate", &rotate_values::BORDER_REPLICATE},
                                   {"reflect", &rotate_values::BORDER_REFLECT}};
constexpr choice interpolation_texts[] = {{"lanczos", &rotate_values::INTER_LANCZOS4},
                                          {"cubic", &rotate_values::INTER_CUBIC},
                                          {"linear", &rotate_values::INTER_LINEAR},
                                          {"nearest", &rotate_values::INTER_NEAREST}};

constexpr parameter_choices fit_choices = {"fit", "'expand', 'same' or 'inside'", fit_texts, 3};
constexpr parameter_choices border_choices = {"border", "'constant', 'replicate' or 'reflect'",
                                              border_texts, 3};
constexpr parameter_choices interpolation_choices = {
    "interpolation", "'lanczos', 'cubic', 'linear' or 'nearest'", interpolation_texts, 4};

// The element types OpenCV's warp takes, by NumPy's names.
constexpr const char *element_types[] = {"uint8", "uint16", "int16", "float32", "float64"};
constexpr int most_channels = 4;  // what one border value per channel can hold

const char *type_name(handle value) { return Py_TYPE(value.ptr())->tp_name; }

// "rotate() argument 'NAME' " followed by `rest`, the start of every message about a value.
std::string about(const char *parameter, const char *rest) {
    return std::string("rotate() argument '") + parameter + "' " + rest;
}

// The index of the choice `value` names. -1 with TypeError (no string) or ValueError (no such
// choice), each naming the parameter and its choices.
int choose(handle value, const parameter_choices &p) {
    const std::string expected = about(p.parameter, "must be ") + p.allowed + ", not ";
    if (!host::is_keyword_string(value)) {
        PyErr_Format(PyExc_TypeError, "%s%.200s", expected.c_str(), type_name(value));
        return -1;
    }
    for (std::size_t k = 0; k < p.count; ++k) {
        if (host::text_equals(value, p.choices[k].text)) {
            return static_cast<int>(k);
        }
    }
    host::raise_showing(PyExc_ValueError, expected.c_str(), value, "");
    return -1;
}

// float(value) as a C double. False with the exception set when it has none.
bool as_double(handle value, double &result) {
    result = PyFloat_AsDouble(value.ptr());
    return !(result == -1.0 && PyErr_Occurred());
}

// The value as a C double; TypeError naming the parameter when it is no real number.
bool real_number(handle value, const char *parameter, double &result) {
    if (PyNumber_Check(value.ptr()) && !PyComplex_Check(value.ptr())) {
        if (as_double(value, result)) {
            return true;
        }
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
            return false;
        }
        PyErr_Clear();
    }
    PyErr_Format(PyExc_TypeError, "%s%.200s",
                 about(parameter, "must be a real number, not ").c_str(), type_name(value));
    return false;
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
struct choices {
    double angle = 0;
    double scale = 1;
    int fit = fit_expand;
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
    if (!real_number(arguments[1], "angle", chosen.angle)) return false;
    if (!std::isfinite(chosen.angle)) {
        host::raise_showing(PyExc_ValueError, about("angle", "must be finite, not ").c_str(),
                            arguments[1], "");
        return false;
    }
    if (!real_number(arguments[2], "scale", chosen.scale)) return false;
    if (!(chosen.scale > 0) || !std::isfinite(chosen.scale)) {
        host::raise_showing(PyExc_ValueError,
                            about("scale", "must be positive and finite, not ").c_str(),
                            arguments[2], "");
        return false;
    }
    if ((chosen.fit = choose(arguments[3], fit_choices)) < 0) return false;
    if ((chosen.border = choose(arguments[4], border_choices)) < 0) return false;
    chosen.border_value = border_value(arguments[5], input.channels, chosen.zero_fill);
    if (!chosen.border_value) return false;
    return (chosen.interpolation = choose(arguments[6], interpolation_choices)) >= 0;
}

// The output size and the 2 x 3 matrix of the warp.
struct geometry {
    object width;
    object height;
    object rot_mat;
};

// expand: the canvas of `rotate_image`, made by its very steps, so that the two give the same
// bytes. The angle and scale are the floats read from the arguments.
bool expanded_canvas(call_frame &frame, const input_image &input, handle angle, handle scale,
                     geometry &result) {
    const rotate_values &v = rotate_prepared();
    frame.line = source_line::turn_canvas;
    object deg2rad = frame.attribute_of(v.np, v.deg2rad);
    if (!deg2rad) return false;
    object rangle = host::call(deg2rad, {angle});
    if (!rangle) return false;
    object nw = canvas_extent(frame, v.sin, input.h, v.cos, input.w, rangle, scale);
    if (!nw) return false;
    object nh = canvas_extent(frame, v.cos, input.h, v.sin, input.w, rangle, scale);
    if (!nh) return false;
    if (!(result.width = ceiling(frame, nw)) || !(result.height = ceiling(frame, nh))) {
        return false;
    }

    frame.line = source_line::turn_matrix;
    object matrix_function = frame.attribute_of(v.cv2, v.getRotationMatrix2D);
    if (!matrix_function) return false;
    object centre_x = host::steal_reference(PyNumber_Multiply(nw.ptr(), v.half.ptr()));
    if (!centre_x) return false;
    object centre_y = host::steal_reference(PyNumber_Multiply(nh.ptr(), v.half.ptr()));
    if (!centre_y) return false;
    object centre = host::make_tuple({centre_x, centre_y});
    if (!centre) return false;
    if (!(result.rot_mat = host::call(matrix_function, {centre, angle, scale}))) return false;
    object dot = frame.attribute_of(v.np, v.dot);
    if (!dot) return false;
    object array = frame.attribute_of(v.np, v.array);
    if (!array) return false;
    object shift_x = half_difference(nw, input.w);
    if (!shift_x) return false;
    object shift_y = half_difference(nh, input.h);
    if (!shift_y) return false;
    object offset = host::make_list({shift_x, shift_y, v.zero});
    if (!offset) return false;
    object vector = host::call(array, {offset});
    if (!vector) return false;
    object rot_move = host::call(dot, {result.rot_mat, vector});
    if (!rot_move) return false;
    return shift_entry(result.rot_mat, v.index_0_2, rot_move, v.zero) &&
           shift_entry(result.rot_mat, v.index_1_2, rot_move, v.one);
}

// |np.sin(rangle)| and |np.cos(rangle)| as C doubles.
bool absolute_sine_cosine(const call_frame &frame, handle rangle, double &sine, double &cosine) {
    const rotate_values &v = rotate_prepared();
    object sin = frame.attribute_of(v.np, v.sin);
    if (!sin) return false;
    object value = host::call(sin, {rangle});
    if (!value || !as_double(value, sine)) return false;
    object cos = frame.attribute_of(v.np, v.cos);
    if (!cos) return false;
    value = host::call(cos, {rangle});
    if (!value || !as_double(value, cosine)) return false;
    sine = std::fabs(sine);
    cosine = std::fabs(cosine);
    return true;
}

// same and inside: the input's size, turned about the centre of its pixel grid, so that a
// quarter turn of a square image moves every pixel onto a pixel. inside zooms in by the least
// factor that keeps the whole output within the turned image: the output's corners, turned
// back, must stay within the input's w x h area, which for |cos| c and |sin| s asks for
// c + s * h / w and c + s * w / h at most.
bool input_sized_canvas(call_frame &frame, const input_image &input, const choices &chosen,
                        handle angle, handle scale, geometry &result) {
    const rotate_values &v = rotate_prepared();
    frame.line = source_line::turn_canvas;
    result.width = input.w;
    result.height = input.h;
    object zoom = host::borrow_reference(scale.ptr());
    if (chosen.fit == fit_inside) {
        object deg2rad = frame.attribute_of(v.np, v.deg2rad);
        if (!deg2rad) return false;
        object rangle = host::call(deg2rad, {angle});
        if (!rangle) return false;
        double sine, cosine;
        if (!absolute_sine_cosine(frame, rangle, sine, cosine)) return false;
        const double h = static_cast<double>(input.height);
        const double w = static_cast<double>(input.width);
        if (!(zoom = host::make_float(std::max(cosine + sine * h / w, cosine + sine * w / h)))) {
            return false;
        }
    }

    frame.line = source_line::turn_matrix;
    object matrix_function = frame.attribute_of(v.cv2, v.getRotationMatrix2D);
    if (!matrix_function) return false;
    object centre_x = host::make_float(static_cast<double>(input.width - 1) * 0.5);
    if (!centre_x) return false;
    object centre_y = host::make_float(static_cast<double>(input.height - 1) * 0.5);
    if (!centre_y) return false;
    object centre = host::make_tuple({centre_x, centre_y});
    if (!centre) return false;
    return static_cast<bool>(result.rot_mat = host::call(matrix_function, {centre, angle, zoom}));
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
    frame.line = source_line::turn_warp;
    object warp_function = frame.attribute_of(v.cv2, v.warpAffine);
    if (!warp_function) return {};
    object size = host::make_tuple({canvas.width, canvas.height});
    if (!size) return {};
    object flags = frame.attribute_of(
        v.cv2, v.*interpolation_texts[chosen.interpolation].constant);
    if (!flags) return {};
    object im_result;
    if (chosen.fit != fit_inside && chosen.border == border_constant && chosen.zero_fill &&
        chosen.interpolation == interpolation_lanczos) {
        // Lanczos with OpenCV's own border, a constant 0: the warp of rotate_image, which
        // swivel's kernel answers where it gives OpenCV's bytes.
        im_result = warp_lanczos4(warp_function, img, canvas.rot_mat, size, v.flags_keyword,
                                  flags);
        return with_channel_axis(std::move(im_result), input, canvas);
    }
    // inside has no border area; the interpolation's taps past the image's edge read the edge
    // pixels, so that no fill value blends into the pixels along it.
    object border_mode = frame.attribute_of(
        v.cv2, chosen.fit == fit_inside ? v.BORDER_REPLICATE
                                        : v.*border_texts[chosen.border].constant);
    if (!border_mode) return {};
    if (chosen.interpolation == interpolation_lanczos) {
        // The same call, which swivel's kernel answers for each border where it gives
        // OpenCV's bytes.
        im_result = warp_lanczos4(warp_function, img, canvas.rot_mat, size, v.warp_keywords, flags,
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

    frame.line = source_line::turn_input;
    input_image input;
    if (!read_input(frame, img, input)) return {};

    frame.line = source_line::turn_choices;
    choices chosen;
    if (!read_choices(arguments, input, chosen)) return {};
    object angle = host::make_float(chosen.angle);
    if (!angle) return {};
    object scale = host::make_float(chosen.scale);
    if (!scale) return {};

    geometry canvas;
    bool made = chosen.fit == fit_expand
                    ? expanded_canvas(frame, input, angle, scale, canvas)
                    : input_sized_canvas(frame, input, chosen, angle, scale, canvas);
    if (!made) return {};
    return warp(frame, img, input, chosen, canvas);
}

constexpr entry_parts<rotate_parameter_count> parts = {"rotate", traceback_name, source_line::turn_binding,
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
