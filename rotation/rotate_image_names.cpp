// What `rotate_image` prepares once per initialization: its names, numbers, code object and defaults.
#include "rotation/rotate_image_names.h"

#include "host/calls.h"
#include "host/code.h"
#include "host/numbers.h"
#include "host/strings.h"
#include "rotation/rotate_image_binding.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"
#include "runtime/traceback.h"

namespace rotation {

namespace {

using runtime::failed_at;
namespace line = runtime::source_line;

// Flagged as the host flags a plain function's code, so that introspection reads it as one.
constexpr int code_flags = CO_OPTIMIZED | CO_NEWLOCALS;
constexpr int first_line = line::define_rotate_image;

// Built on first use and writable only within this file; other code gets the const view from
// prepared().
prepared_values &table() {
    // Never destroyed: a destructor run at exit would come after the host is finalized.
    static prepared_values *instance = new prepared_values();
    return *instance;
}

}  // namespace

const prepared_values &prepared() { return table(); }

bool prepare_names_and_numbers() {
    prepared_values &p = table();
// Each identifier expands to an assignment and a test, so the first name that fails ends the
// function and leaves the later members unset.
#define SWIVEL_ROTATION_INTERN(member, text) \
    if (!(p.member = host::intern_name(text))) return false;
    SWIVEL_ROTATION_IDENTIFIERS(SWIVEL_ROTATION_INTERN)
#undef SWIVEL_ROTATION_INTERN
    return (p.half = host::make_float(0.5)) && (p.one_float = host::make_float(1.0)) &&
           (p.zero = host::make_integer(0)) && (p.one = host::make_integer(1)) &&
           (p.two = host::make_integer(2));
}

bool prepare_fixed_values() {
    prepared_values &p = table();
    // Null start and step stand for None, giving slice(None, 2, None). It uses p.two, so
    // prepare_names_and_numbers must have succeeded first.
    p.first_two = host::steal_reference(PySlice_New(nullptr, p.two.ptr(), nullptr));
    if (!p.first_two) {
        return failed_at(line::rotate_image_input_size);
    }
    // Row 0, column 2 of the 2 x 3 matrix holds the x translation; row 1 below holds the y
    // translation.
    if (!(p.index_0_2 = host::make_tuple({p.zero, p.two}))) {
        return failed_at(line::rotate_image_shift_x);
    }
    if (!(p.index_1_2 = host::make_tuple({p.one, p.two}))) {
        return failed_at(line::rotate_image_shift_y);
    }
    // The parameters must come first and in binding order, because a code object takes its leading
    // local names as its arguments: with a count of 4, those are img, angle, crop and scale.
    p.locals = host::make_tuple({p.img, p.angle, p.crop, p.scale, p.h, p.w, p.rangle, p.nw,
                                 p.nh, p.rot_mat, p.rot_move, p.im_result});
    if (!p.locals) {
        return failed_at(line::define_rotate_image);
    }
    p.code = host::make_function_code({runtime::source_file, "rotate_image", first_line,
                                       static_cast<int>(parameter_count), code_flags, p.locals});
    if (!p.code) {
        return failed_at(line::define_rotate_image);
    }
    // Python matches defaults to the last parameters, so these two belong to crop and scale, while
    // img and angle stay required.
    if (!(p.defaults = host::make_tuple({Py_False, p.one_float})) ||
        !(p.flags_keyword = host::make_tuple({p.flags}))) {
        return failed_at(line::define_rotate_image);
    }
    return true;
}

}  // namespace rotation
