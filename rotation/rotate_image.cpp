// `rotate_image`: turns an image about its centre onto a canvas that holds all of it.
#include "rotation/rotate_image.h"

#include "host/calls.h"
#include "host/namespace.h"
#include "host/numbers.h"
#include "host/python2_statements.h"
#include "rotation/canvas.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"
#include "rotation/rotate_image_names.h"
#include "rotation/rotate_image_binding.h"
#include "rotation/function_entry.h"
#include "rotation/opencv_warp.h"
#include "runtime/function.h"
#include "runtime/traceback.h"

namespace rotation {

namespace {

using host::handle;
using host::object;

namespace source_line = runtime::source_line;

constexpr const char *traceback_name = "swivel.rotate_image";

// Takes over the new reference that a PyNumber call returns. A null result becomes an empty object
// with the exception still set, which the caller tests for.
object number_result(PyObject *value) { return host::steal_reference(value); }

// Works step by step on Python objects. An empty result means that an exception is set, and
// frame.line is moved before each step so that an early return leaves it at the step that failed.
// The four handles borrow from `arguments`, which must outlive them.
object rotate(call_frame &frame, host::object (&arguments)[parameter_count]) {
    const prepared_values &s = prepared();
    const prepared_values &n = s;
    handle img = arguments[0];
    handle angle = arguments[1];
    handle crop = arguments[2];
    handle scale = arguments[3];

    frame.line = source_line::rotate_image_input_size;
    object h, w;
    {
        object shape = host::attribute(img, n.shape);
        if (!shape) return {};
        // Only the first two entries count, so a shape of (480, 640, 3) gives h = 480 and w = 640.
        // A shape with fewer than two entries fails at the unpacking.
        object size = host::slice_head(shape, 2, s.first_two);
        if (!size) return {};
        object items[2];
        if (!host::unpack_exactly(size, items, 2)) return {};
        h = std::move(items[0]);
        w = std::move(items[1]);
    }

    frame.line = source_line::rotate_image_radians;
    object rangle;
    {
        object deg2rad = frame.attribute_of(n.np, n.deg2rad);
        if (!deg2rad) return {};
        rangle = host::call(deg2rad, {angle});
        if (!rangle) return {};
    }

    frame.line = source_line::rotate_image_canvas_width;
    // The sine is paired with h and the cosine with w. A 640 by 480 image turned by 90 degrees at
    // scale 1.0 needs a canvas about 480 wide, its old height.
    object nw = canvas_extent(frame, n.sin, h, n.cos, w, rangle, scale);
    if (!nw) return {};

    frame.line = source_line::rotate_image_canvas_height;
    // The pairing is swapped for the height, so the same image needs about 640 here.
    object nh = canvas_extent(frame, n.cos, h, n.sin, w, rangle, scale);
    if (!nh) return {};

    frame.line = source_line::rotate_image_matrix;
    object rot_mat;
    {
        object matrix_function = frame.attribute_of(n.cv2, n.getRotationMatrix2D);
        if (!matrix_function) return {};
        // The turn is made about the centre of the new canvas, x first, from the extents before
        // they are rounded up. The input's own centre is brought there by the shift below.
        object centre_x = number_result(PyNumber_Multiply(nw.ptr(), s.half.ptr()));
        if (!centre_x) return {};
        object centre_y = number_result(PyNumber_Multiply(nh.ptr(), s.half.ptr()));
        if (!centre_y) return {};
        object centre = host::make_tuple({centre_x, centre_y});
        if (!centre) return {};
        rot_mat = host::call(matrix_function, {centre, angle, scale});
        if (!rot_mat) return {};
    }

    frame.line = source_line::rotate_image_shift_correction;
    object rot_move;
    {
        // Both functions are looked up before the offset is computed, as Python evaluates a nested
        // call, which settles the error raised when several parts would fail.
        object dot = frame.attribute_of(n.np, n.dot);
        if (!dot) return {};
        object array = frame.attribute_of(n.np, n.array);
        if (!array) return {};
        object shift_x = half_difference(nw, w);
        if (!shift_x) return {};
        object shift_y = half_difference(nh, h);
        if (!shift_y) return {};
        // The closing zero cancels the matrix's translation column, so the offset is only turned
        // and scaled. For 640 by 480 at 90 degrees the offset is (-80, 80) and the product is
        // about (80, 80).
        object offset = host::make_list({shift_x, shift_y, s.zero});
        if (!offset) return {};
        object vector = host::call(array, {offset});
        if (!vector) return {};
        rot_move = host::call(dot, {rot_mat, vector});
        if (!rot_move) return {};
    }

    frame.line = source_line::rotate_image_shift_x;
    // The two shifts go into the third column of rot_mat and must precede the warp. In the same
    // example the column goes from (-80, 560) to (0, 640), which sends the input centre (320, 240)
    // to the canvas centre (240, 320).
    if (!shift_entry(rot_mat, s.index_0_2, rot_move, s.zero)) return {};
    frame.line = source_line::rotate_image_shift_y;
    if (!shift_entry(rot_mat, s.index_1_2, rot_move, s.one)) return {};

    frame.line = source_line::rotate_image_warp;
    object im_result;
    {
        object warp = frame.attribute_of(n.cv2, n.warpAffine);
        if (!warp) return {};
        // Extents are rounded up so that a fractional last pixel keeps its place. OpenCV takes the
        // size as width, then height, the reverse of an array's shape.
        object width = ceiling(frame, nw);
        if (!width) return {};
        object height = ceiling(frame, nh);
        if (!height) return {};
        object size = host::make_tuple({width, height});
        if (!size) return {};
        object interpolation = frame.attribute_of(n.cv2, n.INTER_LANCZOS4);
        if (!interpolation) return {};
        im_result = warp_affine(warp, img, rot_mat, size, s.flags_keyword, interpolation);
        if (!im_result) return {};
    }

    frame.line = source_line::rotate_image_crop_test;
    // The truth test can itself raise, as it does for a NumPy array of several elements, hence the
    // negative case apart from false.
    int wanted = host::truth(crop);
    if (wanted < 0) return {};
    if (wanted) {
        frame.line = source_line::rotate_image_crop;
        object crop_function = frame.lookup(n.crop_rect_center);
        if (!crop_function) return {};
        // The crop gets the input's own size, width first, and its result replaces the warped
        // image.
        im_result = host::call(crop_function, {im_result, w, h});
    }
    return im_result;
}

constexpr entry_parts<parameter_count> parts = {"rotate_image", traceback_name, source_line::rotate_image_binding,
                                                 bind_arguments, rotate};

PyObject *rotate_image(PyObject *self, PyObject *positional, PyObject *keywords) {
    return enter(parts, self, positional, keywords);
}

// Python function objects keep a pointer to their method entry, so it needs static storage. The
// cast is needed because a keyword function takes three parameters and PyCFunction two; the flags
// tell the interpreter which call to make.
const PyMethodDef method_entry = {
    "rotate_image",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(rotate_image)),
    METH_VARARGS | METH_KEYWORDS,
    nullptr,
};

}  // namespace

const PyMethodDef *rotate_image_method() { return &method_entry; }

}  // namespace rotation
