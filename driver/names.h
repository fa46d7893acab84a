// The driver's own names, texts and numbers: what the batch's statements look up, store and format.
#pragma once

#include "host/object.h"

// Every identifier the driver's statements use: (member, text). Interned and hashed once per
// initialization, before the first statement, so that no lookup on a call path builds or
// hashes a name. The module-level names that the import statements bind (`os`, `cv2`, ...)
// are here too, as the statements look them up.
#define SWIVEL_DRIVER_IDENTIFIERS(X)                                                        \
    X(cv2, "cv2") X(np, "np") X(os, "os") X(sys, "sys") X(shutil, "shutil")                 \
    X(resize, "resize") X(rotate_image, "rotate_image") X(softspace, "softspace")            \
    X(img, "img") X(angle, "angle") X(shape, "shape")                                       \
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
    X(uint8, "uint8") X(IMREAD_COLOR, "IMREAD_COLOR") X(run_values, "run_values")           \
    X(run, "run") X(rotate, "rotate") X(rotate_keywords, "rotate_keywords")                 \
    X(angles_for, "angles_for") X(sweeps_by_step, "sweeps_by_step")                         \
    X(reads_unchanged, "reads_unchanged") X(as_read, "as_read")                             \
    X(output_extension, "output_extension") X(hand_over_extension, "hand_over_extension")   \
    X(encoded, "encoded") X(writes_plainly, "writes_plainly")                               \
    X(IMREAD_UNCHANGED, "IMREAD_UNCHANGED")                                                 \
    X(recursive, "recursive") X(skip_unreadable, "skip_unreadable")                         \
    X(dry_run, "dry_run") X(resume, "resume") X(progress, "progress")                       \
    X(rename, "rename") X(remove, "remove") X(isdir, "isdir")                              \
    X(rotation_matrix, "rotation_matrix")

// The texts, which are not identifiers and are not interned.
#define SWIVEL_DRIVER_TEXTS(X)                                                              \
    X(progress_format, "{}/{} {}") X(output_name_format, "{}_{}.jpg")                        \
    X(handover_name_format, "{}_0.jpg") X(jpeg_extension, ".jpg")                            \
    X(zero_text, "0") X(named_output_format, "{}_{}{}") X(named_hand_over_format, "{}_0{}")  \
    X(lines_mode, "lines") X(bar_mode, "bar") X(not_an_image, "not an image")                \
    X(skip_format, "skipped {!r}: {}\n")                                                      \
    X(counts_format, "swivel: {} inputs done, {} skipped\n")                                  \
    X(plan_format, "{}/{} {} -> {}") X(plan_refusal_format, "would refuse: {}: {}")    \
    X(plan_skip_format, "would skip {!r}: {}") X(space, " ") X(png_extension, ".png")

namespace driver {

// How a partial name begins (driver/whole_files.cpp): a dot, so that `ls` passes it over too.
// _swivel_command/whole_files.py holds the same prefix for the listings of the package.
inline constexpr char partial_name_prefix[] = ".swivel-partial-";

struct driver_names {
#define SWIVEL_DRIVER_MEMBER(member, text) host::object member;
    SWIVEL_DRIVER_IDENTIFIERS(SWIVEL_DRIVER_MEMBER)
    SWIVEL_DRIVER_TEXTS(SWIVEL_DRIVER_MEMBER)
#undef SWIVEL_DRIVER_MEMBER
    host::object zero;
    host::object one;
    host::object full_turn;  // the bound of the angle sweep
};

// The driver's names. Written only by prepare_names, at initialization; never destroyed, like
// the module state.
const driver_names &names();

// Makes every name, text and number anew. False with the exception set; initialization
// records its line.
bool prepare_names();

}  // namespace driver
