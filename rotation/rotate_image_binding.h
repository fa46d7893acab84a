// Argument binding of `rotate_image(img, angle, crop=False, scale=1.0)`.
#pragma once

#include "host/object.h"

namespace rotation {

// img, angle, crop and scale; the code object that introspection reads has the same count.
inline constexpr Py_ssize_t parameter_count = 4;

// Binds a positional tuple and a keyword dict (or null) to the four parameters, in the order
// and with the TypeError messages of the function's contract. `bound` receives owned
// references; `crop` and `scale` default to False and 1.0 whatever `__defaults__` holds.
// False with the exception set on failure.
bool bind_arguments(host::handle positional, host::handle keywords,
                    host::object (&bound)[parameter_count]);

}  // namespace rotation
