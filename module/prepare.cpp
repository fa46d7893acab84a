// The prepared values: names, texts, numbers and the fixed objects of `rotate_image`.
#include "module/prepare.h"

#include "host/calls.h"
#include "host/code.h"
#include "host/namespace.h"
#include "host/numbers.h"
#include "host/strings.h"
#include "rotation/binding.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"
#include "runtime/traceback.h"

#include <cstring>

namespace module {

using runtime::failed_at;
using runtime::module_state;
using runtime::prepared_names;
using runtime::state;
namespace line = runtime::source_line;

namespace {

// Flagged as the host flags a plain function's code, so that introspection reads it as one.
constexpr int rotate_image_flags = CO_OPTIMIZED | CO_NEWLOCALS;
constexpr int rotate_image_first_line = line::define_rotate_image;

}  // namespace

bool prepare_names_and_numbers() {
    module_state &s = state();
    prepared_names &n = s.names;
#define SWIVEL_INTERN(member, text)              \
    if (!(n.member = host::intern_name(text))) { \
        return failed_at(line::module_values);                     \
    }
    SWIVEL_IDENTIFIERS(SWIVEL_INTERN)
#undef SWIVEL_INTERN
#define SWIVEL_TEXT(member, text)                                  \
    if (!(n.member = host::make_text(text, std::strlen(text)))) { \
        return failed_at(line::module_values);                                       \
    }
    SWIVEL_TEXTS(SWIVEL_TEXT)
#undef SWIVEL_TEXT
    if (!(s.half = host::make_float(0.5)) || !(s.one_float = host::make_float(1.0)) ||
        !(s.zero = host::make_integer(0)) || !(s.one = host::make_integer(1)) ||
        !(s.two = host::make_integer(2)) || !(s.full_turn = host::make_integer(360))) {
        return failed_at(line::module_values);
    }
    return true;
}

bool fetch_range() {
    module_state &s = state();
    s.range = host::attribute(s.builtins, s.names.range);
    if (!s.range) {
        // Whatever went wrong, the statement sees an undefined name.
        PyErr_Clear();
        host::name_error(s.names.range);
        return failed_at(line::file_range);
    }
    return true;
}

bool prepare_fixed_values() {
    module_state &s = state();
    prepared_names &n = s.names;
    s.first_two = host::steal_reference(PySlice_New(nullptr, s.two.ptr(), nullptr));
    if (!s.first_two) {
        return failed_at(line::rotate_input_size);
    }
    if (!(s.index_0_2 = host::make_tuple({s.zero, s.two}))) {
        return failed_at(line::rotate_shift_x);
    }
    if (!(s.index_1_2 = host::make_tuple({s.one, s.two}))) {
        return failed_at(line::rotate_shift_y);
    }
    s.rotate_image_locals = host::make_tuple({n.img, n.angle, n.crop, n.scale, n.h, n.w, n.rangle,
                                              n.nw, n.nh, n.rot_mat, n.rot_move, n.im_result});
    if (!s.rotate_image_locals) {
        return failed_at(line::define_rotate_image);
    }
    s.rotate_image_code = host::make_function_code({runtime::source_file, "rotate_image",
                                                    rotate_image_first_line,
                                                    static_cast<int>(rotation::parameter_count),
                                                    rotate_image_flags, s.rotate_image_locals});
    if (!s.rotate_image_code) {
        return failed_at(line::define_rotate_image);
    }
    if (!(s.rotate_image_defaults = host::make_tuple({Py_False, s.one_float})) ||
        !(s.flags_keyword = host::make_tuple({n.flags}))) {
        return failed_at(line::define_rotate_image);
    }
    return true;
}

}  // namespace module
