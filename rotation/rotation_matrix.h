// `rotation_matrix`: the geometry that `rotate` warps with, as a matrix and a size.
#pragma once

#include "host/object.h"

namespace rotation {

// Prepares `rotation_matrix`'s own values, makes its function object, an instance of
// `function_type` that names `module_name` and keeps `globals` (all borrowed), and binds it
// in `globals`. False with the exception set on failure.
bool define_rotation_matrix(host::handle function_type, host::handle module_name,
                            host::handle globals);

}  // namespace rotation
