// Module state: the module, its namespace, the builtins and every prepared value, made once.
#pragma once

#include "host/object.h"

// Every identifier the module's code uses: (member, text). Made once, interned and hashed,
// before the first statement, so that no lookup on a call path builds or hashes a name.
#define SWIVEL_IDENTIFIERS(X)                                                              \
    X(import_function, "__import__") X(dunder_name, "__name__")                            \
    X(dunder_main, "__main__") X(dunder_test, "__test__") X(swivel, "swivel")              \
    X(cv2, "cv2") X(math, "math") X(numpy, "numpy") X(np, "np") X(os, "os") X(sys, "sys")   \
    X(shutil, "shutil") X(boxfit, "boxfit") X(resize, "resize") X(trimmer, "trimmer")       \
    X(crop_rect_center, "crop_rect_center") X(rotate_image, "rotate_image")                 \
    X(range, "range") X(softspace, "softspace")                                            \
    X(img, "img") X(angle, "angle") X(crop, "crop") X(scale, "scale") X(h, "h") X(w, "w")   \
    X(rangle, "rangle") X(nw, "nw") X(nh, "nh") X(rot_mat, "rot_mat")                       \
    X(rot_move, "rot_move") X(im_result, "im_result") X(shape, "shape")                     \
    X(deg2rad, "deg2rad") X(sin, "sin") X(cos, "cos")                                      \
    X(getRotationMatrix2D, "getRotationMatrix2D") X(array, "array") X(dot, "dot")           \
    X(ceil, "ceil") X(warpAffine, "warpAffine") X(INTER_LANCZOS4, "INTER_LANCZOS4")          \
    X(flags, "flags")                                                                      \
    X(argv, "argv") X(in_dir, "in_dir") X(out_dir, "out_dir")                               \
    X(interval_angle, "interval_angle") X(path, "path") X(exists, "exists")                 \
    X(makedirs, "makedirs") X(listdir, "listdir") X(names, "names") X(num, "num")           \
    X(i, "i") X(name, "name") X(ext, "ext") X(splitext, "splitext") X(join, "join")         \
    X(in_file, "in_file") X(imread, "imread") X(out_name, "out_name")                       \
    X(out_file, "out_file") X(move, "move") X(format, "format") X(h_inp, "h_inp")           \
    X(w_inp, "w_inp") X(underscore, "_") X(rotated_img, "rotated_img")                      \
    X(h_rotated, "h_rotated") X(w_rotated, "w_rotated") X(imwrite, "imwrite")               \
    X(realpath, "realpath") X(lexists, "lexists")                                          \
    X(getfilesystemencoding, "getfilesystemencoding")                                      \
    X(imdecode, "imdecode") X(imencode, "imencode") X(frombuffer, "frombuffer")             \
    X(uint8, "uint8") X(IMREAD_COLOR, "IMREAD_COLOR")

// The texts, which are not identifiers and are not interned.
#define SWIVEL_TEXTS(X)                                                                    \
    X(progress_format, "{}/{} {}") X(output_name_format, "{}_{}.jpg")                        \
    X(handover_name_format, "{}_0.jpg")                                                   \
    X(jpeg_extension, ".jpg")

namespace runtime {

struct prepared_names {
#define SWIVEL_MEMBER(member, text) host::object member;
    SWIVEL_IDENTIFIERS(SWIVEL_MEMBER)
    SWIVEL_TEXTS(SWIVEL_MEMBER)
#undef SWIVEL_MEMBER
};

struct module_state {
    // The module and its namespace; the module reference is dropped when initialization fails.
    host::object module;
    host::object globals;
    host::object builtins;
    host::object function_type;

    prepared_names names;
    host::object half;
    host::object one_float;
    host::object zero;
    host::object one;
    host::object two;
    host::object full_turn;  // the bound of the angle sweep

    host::object range;       // the builtin, fetched once per initialization
    host::object first_two;   // slice(None, 2, None), for a shape that is sliced by subscript
    host::object index_0_2;   // the matrix entries of the two shifts
    host::object index_1_2;
    host::object rotate_image_locals;
    host::object rotate_image_code;
    host::object rotate_image_defaults;  // what __defaults__ shows; binding never reads it
    host::object flags_keyword;          // the warp's one keyword, as a names tuple

    // Whether the module was loaded inside a package, for the two-step import.
    bool inside_package = false;

    // The source line of the step that failed, set once where the failure is known.
    int failed_line = 0;
};

// The process-wide state. Only initialization writes it.
module_state &state();

// Records `line` as the failing step's line and returns false, for `return failed_at(n);`.
inline bool failed_at(int line) {
    state().failed_line = line;
    return false;
}

}  // namespace runtime
