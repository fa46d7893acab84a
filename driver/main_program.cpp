// Main-program mode: the batch run that initialization performs when `__name__` is "__main__".
#include "driver/main_program.h"

#include "driver/distributed.h"
#include "driver/job.h"
#include "host/calls.h"
#include "runtime/state.h"

namespace driver {

namespace {

// The runner of the parallel modes, or empty for the one-process run. Never destroyed: it
// lives as long as the host, like the module state.
host::object &chosen_distributor() {
    static host::object *distributor = new host::object();
    return *distributor;
}

}  // namespace

host::object job::path_function(host::handle function_name) const {
    host::object path = scope.attribute_of(runtime::state().names.os, runtime::state().names.path);
    if (!path) {
        return {};
    }
    return host::attribute(path, function_name);
}

int job::compare_names(host::handle left, host::handle right, int op) const {
    host::object left_value = scope.lookup(left);
    if (!left_value) return -1;
    host::object right_value = scope.lookup(right);
    if (!right_value) return -1;
    host::object outcome = host::steal_reference(
        PyObject_RichCompare(left_value.ptr(), right_value.ptr(), op));
    if (!outcome) return -1;
    return host::truth(outcome);
}

job module_job() {
    const runtime::module_state &s = runtime::state();
    job run;
    run.scope.globals = s.globals;
    run.scope.builtins_module = s.builtins;
    return run;
}

void distribute_with(host::handle distributor) {
    chosen_distributor() = host::borrow_reference(distributor.ptr());
}

bool run_main_program() {
    job run = module_job();
    if (!set_up(run)) return false;
    host::object distributor = chosen_distributor();
    return distributor ? run_distributed(run, distributor) : run_file_loop(run);
}

}  // namespace driver
