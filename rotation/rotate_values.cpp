// The prepared values of `rotate`: its names, defaults and code object, owned by rotation/.
#include "rotation/rotate_values.h"

#include "host/calls.h"
#include "host/code.h"
#include "host/numbers.h"
#include "host/strings.h"
#include "runtime/source_lines.h"
#include "runtime/traceback.h"

namespace rotation {

namespace {

// Flagged as the host flags a plain function's code, so that introspection reads it as one.
constexpr int code_flags = CO_OPTIMIZED | CO_NEWLOCALS;

// The only writable way to the values, kept to this file; other code gets the const reference from
// rotate_prepared.
rotate_values &values() {
    // Never destroyed: the values live until the process ends, after the host itself.
    static rotate_values *instance = new rotate_values();
    return *instance;
}

// Runs after the names and numbers exist, since it only shares references to them. Slots 0 and 1
// stay empty because img and angle are required.
bool prepare_defaults(rotate_values &v) {
    if (!(v.keyword_defaults = host::steal_reference(PyDict_New()))) {
        return false;
    }
    v.defaults[2] = v.one_float;
    v.defaults[3] = v.expand;
    v.defaults[4] = v.constant;
    v.defaults[5] = v.zero;
    v.defaults[6] = v.lanczos;
    const host::handle names[rotate_parameter_count] = {v.img, v.angle, v.scale, v.fit,
                                                         v.border, v.fill, v.interpolation};
    // Filling the dict from the slots keeps the two in agreement: index 2 stores scale with 1.0,
    // index 6 interpolation with "lanczos".
    for (Py_ssize_t index = rotate_positional_count; index < rotate_parameter_count; ++index) {
        if (PyDict_SetItem(v.keyword_defaults.ptr(), names[index].ptr(),
                           v.defaults[index].ptr()) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The reference is valid at any time, but its members are empty until prepare_rotate_values has
// succeeded.
const rotate_values &rotate_prepared() { return values(); }

// The order follows the dependencies: names, then numbers, then the tuples built from both, then
// the code object and the defaults. The first failure stops the work and leaves the members made
// so far in place, so the values are usable only after a true result.
bool prepare_rotate_values() {
    rotate_values &v = values();
// Expands to one checked assignment per identifier in the list, so a name added there is interned
// here without further code.
#define SWIVEL_ROTATE_INTERN(member, text)       \
    if (!(v.member = host::intern_name(text))) { \
        return false;                            \
    }
    SWIVEL_ROTATE_IDENTIFIERS(SWIVEL_ROTATE_INTERN)
#undef SWIVEL_ROTATE_INTERN
    if (!(v.one_float = host::make_float(1.0)) || !(v.zero = host::make_integer(0)) ||
        !(v.one = host::make_integer(1)) || !(v.two = host::make_integer(2)) ||
        !(v.half = host::make_float(0.5)) ||
        !(v.index_0_2 = host::make_tuple({v.zero, v.two})) ||
        !(v.index_1_2 = host::make_tuple({v.one, v.two})) ||
        !(v.warp_keywords = host::make_tuple({v.flags, v.borderMode, v.borderValue})) ||
        !(v.flags_keyword = host::make_tuple({v.flags}))) {
        return false;
    }
    // Python reads a code object's argument names from the front of its local names, so the seven
    // parameters must come first, in signature order, with the remaining locals after them.
    v.locals = host::make_tuple({v.img, v.angle, v.scale, v.fit, v.border, v.fill,
                                 v.interpolation, v.h, v.w, v.nw, v.nh, v.rot_mat, v.im_result});
    if (!v.locals) {
        return false;
    }
    host::code_description code = {runtime::source_file, "rotate",
                                    runtime::source_line::define_rotate,
                                    static_cast<int>(rotate_positional_count), code_flags,
                                    v.locals};
    // Gives 7 - 2 = 5, which marks scale to interpolation as keyword-only; without it
    // introspection would take them for ordinary locals.
    code.keyword_only_count = static_cast<int>(rotate_parameter_count - rotate_positional_count);
    if (!(v.code = host::make_function_code(code))) {
        return false;
    }
    return prepare_defaults(v);
}

}  // namespace rotation
