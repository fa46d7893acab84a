// rotate_image's canvas that holds the whole turned image, made by its own steps.
#pragma once

#include "host/namespace.h"

namespace rotation {

// |trig(rangle) * first| + |other(rangle) * second|, times scale, in that order of operations;
// `first_function` and `second_function` name NumPy's sin and cos, fetched from `np` anew.
host::object canvas_extent(const host::name_scope &scope, host::handle first_function,
                           host::handle first_size, host::handle second_function,
                           host::handle second_size, host::handle rangle, host::handle scale);

// (extent - size) * 0.5
host::object half_difference(host::handle extent, host::handle size);

// matrix[index] += shift[position], the matrix entry on the left of the in-place addition.
bool shift_entry(host::handle matrix, host::handle index, host::handle shift,
                 host::handle position);

// int(math.ceil(extent)), math.ceil fetched anew for each use.
host::object ceiling(const host::name_scope &scope, host::handle extent);

}  // namespace rotation
