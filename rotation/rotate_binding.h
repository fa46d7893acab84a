// Argument binding of `rotate(img, angle, *, scale=1.0, fit="expand", border="constant",
// fill=0, interpolation="lanczos")`.
#pragma once

#include "host/object.h"
#include "rotation/rotate_values.h"

namespace rotation {

// Binds a positional tuple and a keyword dict (or null) to the seven parameters, with the
// TypeError messages a Python 3 function of that signature gives, on every host. `bound`
// receives owned references; a parameter left out takes its fixed default. False with the
// exception set on failure.
bool bind_rotate_arguments(host::handle positional, host::handle keywords,
                           host::object (&bound)[rotate_parameter_count]);

}  // namespace rotation
