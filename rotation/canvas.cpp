// rotate_image's canvas that holds the whole turned image, made by its own steps.
#include "rotation/canvas.h"

#include "host/calls.h"
#include "host/numbers.h"
#include "rotation/rotate_image_names.h"

namespace rotation {

namespace {

using host::handle;
using host::object;

// Does the canvas arithmetic on Python objects through the number protocol, so the operands' own
// types decide how each step computes. This helper takes ownership of the new reference an
// operation returns, and a null one becomes an empty object. Callers test each result before using
// it, so the first failure ends the function with its exception still set.
object number_result(PyObject *value) { return host::steal_reference(value); }

}  // namespace

// For example, with sin first, an angle of a quarter turn, sizes 100 and 50 and scale 2, the terms
// are about 100 and 0 and the result is about 200.
object canvas_extent(const host::name_scope &scope, handle first_function, handle first_size,
                     handle second_function, handle second_size, handle rangle, handle scale) {
    const prepared_values &n = prepared();
    object function = scope.attribute_of(n.np, first_function);
    if (!function) return {};
    object value = host::call(function, {rangle});
    if (!value) return {};
    object product = number_result(PyNumber_Multiply(value.ptr(), first_size.ptr()));
    if (!product) return {};
    // The absolute value is taken of each product, before the sum, so that terms of opposite sign
    // cannot cancel.
    object first_term = number_result(PyNumber_Absolute(product.ptr()));
    if (!first_term) return {};
    function = scope.attribute_of(n.np, second_function);
    if (!function) return {};
    value = host::call(function, {rangle});
    if (!value) return {};
    product = number_result(PyNumber_Multiply(value.ptr(), second_size.ptr()));
    if (!product) return {};
    object second_term = number_result(PyNumber_Absolute(product.ptr()));
    if (!second_term) return {};
    object sum = number_result(PyNumber_Add(first_term.ptr(), second_term.ptr()));
    if (!sum) return {};
    return number_result(PyNumber_Multiply(sum.ptr(), scale.ptr()));
}

// The result is negative when the extent is smaller than the size: 80 and 100 give -10.
object half_difference(handle extent, handle size) {
    object difference = number_result(PyNumber_Subtract(extent.ptr(), size.ptr()));
    if (!difference) return {};
    return number_result(PyNumber_Multiply(difference.ptr(), prepared().half.ptr()));
}

bool shift_entry(handle matrix, handle index, handle shift, handle position) {
    object entry = host::item(matrix, index);
    if (!entry) return false;
    object offset = host::item(shift, position);
    if (!offset) return false;
    object sum = number_result(PyNumber_InPlaceAdd(entry.ptr(), offset.ptr()));
    if (!sum) return false;
    // The sum must be stored back: an immutable entry, such as a float, is not changed by the
    // in-place addition, which returns a new object instead.
    return PyObject_SetItem(matrix.ptr(), index.ptr(), sum.ptr()) == 0;
}

object ceiling(const host::name_scope &scope, handle extent) {
    const prepared_values &n = prepared();
    object ceil = scope.attribute_of(n.math, n.ceil);
    if (!ceil) return {};
    object rounded = host::call(ceil, {extent});
    if (!rounded) return {};
    // Python 2's math.ceil returns a float, hence the conversion: 200.2 becomes 201.0, then 201.
    return host::to_integer(rounded);
}

}  // namespace rotation
