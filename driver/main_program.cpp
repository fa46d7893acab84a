// Main-program mode: the batch run that initialization performs when `__name__` is "__main__".
#include "driver/main_program.h"

#include "driver/job.h"
#include "host/calls.h"
#include "module/state.h"

namespace driver {

host::object job::path_function(host::handle function_name) const {
    host::object path = scope.attribute_of(module::state().names.os, module::state().names.path);
    if (!path) {
        return {};
    }
    return host::attribute(path, function_name);
}

bool run_main_program() {
    const module::module_state &s = module::state();
    job run;
    run.scope.globals = s.globals;
    run.scope.builtins_module = s.builtins;
    return set_up(run) && run_file_loop(run);
}

}  // namespace driver
