// A run's state: the job over the module namespace, and the helpers every statement uses.
#include "driver/job.h"

#include "driver/names.h"
#include "host/calls.h"
#include "runtime/state.h"

namespace driver {

using host::handle;
using host::object;

object job::path_function(handle function_name) const {
    object path = scope.attribute_of(names().os, names().path);
    if (!path) {
        return {};
    }
    return host::attribute(path, function_name);
}

int job::compare_names(handle left, handle right, int op) const {
    object left_value = scope.lookup(left);
    if (!left_value) return -1;
    object right_value = scope.lookup(right);
    if (!right_value) return -1;
    // A rich comparison may give an object other than True or False, so its truth is a second step
    // that can fail too; equal strings under Py_EQ give True, hence 1.
    object outcome = host::steal_reference(
        PyObject_RichCompare(left_value.ptr(), right_value.ptr(), op));
    if (!outcome) return -1;
    return host::truth(outcome);
}

// Only the scope is filled: with `settings` still empty, read_options keeps the default options
// and registers no feature.
job module_job() {
    const runtime::module_state &s = runtime::state();
    job run;
    run.scope.globals = s.globals;
    run.scope.builtins_module = s.builtins;
    return run;
}

object formatted(handle format_text, std::initializer_list<handle> values) {
    // Fetched from the text itself, the method is already bound, so only the values are passed.
    object format = host::attribute(format_text, names().format);
    if (!format) return {};
    return host::call(format, values);
}

}  // namespace driver
