// The parallel modes: their runner prepared in the started host, and ended after the run.
#include "launcher/parallel_run.h"

#include "host/calls.h"
#include "host/command.h"
#include "host/imports.h"
#include "host/strings.h"

namespace launcher {

namespace {

// module.function(*arguments), the module imported as a top-level import does.
host::object call_function(const char *module_name, const char *function_name,
                           std::initializer_list<host::handle> arguments) {
    host::object module = host::import_top_level(module_name);
    if (!module) return {};
    host::object function =
        host::steal_reference(PyObject_GetAttrString(module.ptr(), function_name));
    if (!function) return {};
    return host::call(function, arguments);
}

}  // namespace

int prepare_parallel(driver::batch_call &call, int interrupted_status) {
    host::object runner = call_function("_swivel_command.scheduling", "prepare", {call.settings});
    if (!runner) {
        if (host::take_interrupt()) return interrupted_status;
        host::print_pending_exception();
        return 1;
    }
    if (runner.ptr() == Py_None) return 1;
    call.runner = runner;
    return -1;
}

bool close_runner(host::handle runner) {
    host::object close = host::steal_reference(PyObject_GetAttrString(runner.ptr(), "close"));
    return close && host::call(close, {});
}

}  // namespace launcher
