// What `rotate_image` prepares once per initialization: the names its body uses, its locals, code object and defaults, its numbers and fixed values.
#pragma once

#include "host/object.h"

// Every identifier of the body and of its signature: (member, text), interned and hashed once,
// so that no lookup on a call path builds or hashes a name.
#define SWIVEL_ROTATION_IDENTIFIERS(X)                                                      \
    X(cv2, "cv2") X(math, "math") X(np, "np") X(crop_rect_center, "crop_rect_center")        \
    X(img, "img") X(angle, "angle") X(crop, "crop") X(scale, "scale") X(h, "h") X(w, "w")   \
    X(rangle, "rangle") X(nw, "nw") X(nh, "nh") X(rot_mat, "rot_mat")                       \
    X(rot_move, "rot_move") X(im_result, "im_result") X(shape, "shape")                     \
    X(deg2rad, "deg2rad") X(sin, "sin") X(cos, "cos")                                      \
    X(getRotationMatrix2D, "getRotationMatrix2D") X(array, "array") X(dot, "dot")           \
    X(ceil, "ceil") X(warpAffine, "warpAffine") X(INTER_LANCZOS4, "INTER_LANCZOS4")          \
    X(flags, "flags")

namespace rotation {

struct prepared_values {
#define SWIVEL_ROTATION_MEMBER(member, text) host::object member;
    SWIVEL_ROTATION_IDENTIFIERS(SWIVEL_ROTATION_MEMBER)
#undef SWIVEL_ROTATION_MEMBER
    host::object half;
    host::object one_float;
    host::object zero;
    host::object one;
    host::object two;

    host::object first_two;   // slice(None, 2, None), for a shape that is sliced by subscript
    host::object index_0_2;   // the matrix entries of the two shifts
    host::object index_1_2;
    host::object locals;      // the local names of `rotate_image`, as its code object lists them
    host::object code;        // the code object that introspection reads
    host::object defaults;    // what __defaults__ shows; binding never reads it
    host::object flags_keyword;  // the warp's one keyword, as a names tuple
};

// The prepared values. Written only by the two steps below, at initialization; never
// destroyed, like the module state.
const prepared_values &prepared();

// The names and numbers (the module's line 1). False with the exception set; the caller
// records the line.
bool prepare_names_and_numbers();

// The fixed values, each failure recorded at its statement's line: the slice (13), the
// indices (26, 27), the locals, code and defaults (12).
bool prepare_fixed_values();

}  // namespace rotation
