// The prepared values of `rotate`: its names, defaults and code object, owned by rotation/.
#pragma once

#include "host/object.h"

// Every identifier `rotate` uses: (member, text). Interned and hashed once per initialization,
// so that no call builds or hashes a name.
#define SWIVEL_ROTATE_IDENTIFIERS(X)                                                        \
    X(rotate, "rotate") X(img, "img") X(angle, "angle") X(scale, "scale") X(fit, "fit")     \
    X(border, "border") X(fill, "fill") X(interpolation, "interpolation") X(h, "h")         \
    X(w, "w") X(nw, "nw") X(nh, "nh") X(rot_mat, "rot_mat") X(im_result, "im_result")       \
    X(np, "np") X(cv2, "cv2") X(ndarray, "ndarray") X(shape, "shape") X(dtype, "dtype")     \
    X(name, "name") X(reshape, "reshape") X(deg2rad, "deg2rad") X(sin, "sin")              \
    X(cos, "cos") X(getRotationMatrix2D, "getRotationMatrix2D") X(array, "array")           \
    X(dot, "dot") X(warpAffine, "warpAffine") X(flags, "flags")                            \
    X(borderMode, "borderMode") X(borderValue, "borderValue")                              \
    X(INTER_LANCZOS4, "INTER_LANCZOS4") X(INTER_CUBIC, "INTER_CUBIC")                        \
    X(INTER_LINEAR, "INTER_LINEAR") X(INTER_NEAREST, "INTER_NEAREST")                        \
    X(BORDER_CONSTANT, "BORDER_CONSTANT") X(BORDER_REPLICATE, "BORDER_REPLICATE")            \
    X(BORDER_REFLECT, "BORDER_REFLECT") X(expand, "expand") X(constant, "constant")          \
    X(lanczos, "lanczos")

namespace rotation {

// img, angle, then the keyword-only scale, fit, border, fill and interpolation.
inline constexpr Py_ssize_t rotate_positional_count = 2;
inline constexpr Py_ssize_t rotate_parameter_count = 7;

struct rotate_values {
#define SWIVEL_ROTATE_MEMBER(member, text) host::object member;
    SWIVEL_ROTATE_IDENTIFIERS(SWIVEL_ROTATE_MEMBER)
#undef SWIVEL_ROTATE_MEMBER
    host::object one_float;
    host::object zero;
    host::object one;
    host::object two;
    host::object half;
    host::object index_0_2;
    host::object index_1_2;
    host::object locals;
    host::object code;
    // The value each parameter takes when the call leaves it out, in parameter order (img and
    // angle have none). Binding reads these, never `__kwdefaults__`, which shows them.
    host::object defaults[rotate_parameter_count];
    host::object keyword_defaults;
    host::object warp_keywords;  // ("flags", "borderMode", "borderValue")
    host::object flags_keyword;  // ("flags",), for the warp with OpenCV's default border
};

// The values of this initialization. Only `prepare_rotate_values` writes them.
const rotate_values &rotate_prepared();

// Makes every value above. False with the exception set on failure.
bool prepare_rotate_values();

}  // namespace rotation
