// The prepared values: initialization's own names, and the steps that make every layer's names, numbers and fixed values.
#include "module/prepare.h"

#include "driver/names.h"
#include "host/calls.h"
#include "host/namespace.h"
#include "host/strings.h"
#include "rotation/rotate_image_names.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"

namespace module {

using runtime::failed_at;
namespace line = runtime::source_line;

namespace {

module_names &table() {
    // Never destroyed: a destructor run at exit would come after the host is finalized.
    static module_names *instance = new module_names();
    return *instance;
}

}  // namespace

const module_names &names() { return table(); }

bool prepare_names_and_numbers() {
    module_names &n = table();
#define SWIVEL_MODULE_INTERN(member, text)       \
    if (!(n.member = host::intern_name(text))) { \
        return failed_at(line::module_values);   \
    }
    SWIVEL_MODULE_IDENTIFIERS(SWIVEL_MODULE_INTERN)
#undef SWIVEL_MODULE_INTERN
    if (!rotation::prepare_names_and_numbers() || !driver::prepare_names()) {
        return failed_at(line::module_values);
    }
    return true;
}

bool fetch_range() {
    runtime::module_state &s = runtime::state();
    s.range = host::attribute(s.builtins, names().range);
    if (!s.range) {
        // Whatever went wrong, the statement sees an undefined name.
        PyErr_Clear();
        host::name_error(names().range);
        return failed_at(line::file_range);
    }
    return true;
}

bool prepare_fixed_values() { return rotation::prepare_fixed_values(); }

}  // namespace module
