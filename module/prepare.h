// The prepared values: initialization's own names, and the steps that make every layer's names, numbers and fixed values.
#pragma once

#include "host/object.h"

// The identifiers of initialization itself: the import statements, the main-program test,
// `__test__` and the definition of `rotate_image`. (member, text), interned once.
#define SWIVEL_MODULE_IDENTIFIERS(X)                                                        \
    X(import_function, "__import__") X(dunder_name, "__name__")                            \
    X(dunder_main, "__main__") X(dunder_test, "__test__") X(swivel, "swivel")              \
    X(cv2, "cv2") X(math, "math") X(numpy, "numpy") X(np, "np") X(os, "os") X(sys, "sys")   \
    X(shutil, "shutil") X(boxfit, "boxfit") X(resize, "resize") X(trimmer, "trimmer")       \
    X(crop_rect_center, "crop_rect_center") X(rotate_image, "rotate_image")                 \
    X(range, "range")

namespace module {

struct module_names {
#define SWIVEL_MODULE_MEMBER(member, text) host::object member;
    SWIVEL_MODULE_IDENTIFIERS(SWIVEL_MODULE_MEMBER)
#undef SWIVEL_MODULE_MEMBER
};

// Initialization's names. Written only by prepare_names_and_numbers; never destroyed.
const module_names &names();

// Steps before the first statement that make shared values: each returns false with the
// exception set and the failing line recorded.
bool prepare_names_and_numbers();  // every layer's names, texts and numbers (line 1)
bool fetch_range();             // the builtin range (line 55)
bool prepare_fixed_values();    // rotate_image's slice (13), indices (26, 27), locals, code, defaults (12)

}  // namespace module
