// `rotate`: a turned copy of an image, with a choice of canvas, border and interpolation.
#pragma once

#include "host/object.h"

namespace rotation {

// Prepares `rotate`'s own values, makes its function object, an instance of `function_type`
// that names `module_name` and keeps `globals` (all borrowed), and binds it in `globals` as
// `rotate`. False with the exception set on failure.
bool define_rotate(host::handle function_type, host::handle module_name, host::handle globals);

}  // namespace rotation
