// `rotate_image`: turns an image about its centre onto a canvas that holds all of it.
#pragma once

#include <Python.h>

namespace rotation {

// The method entry of `rotate_image`: its name and its argument binding, called with the
// function object as `self`, a positional tuple and a keyword dict.
const PyMethodDef *rotate_image_method();

}  // namespace rotation
