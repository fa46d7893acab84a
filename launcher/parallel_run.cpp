// The parallel modes: their runner prepared in the started host, and ended after the run.
#include "launcher/parallel_run.h"

#include "host/calls.h"
#include "host/command.h"
#include "host/imports.h"
#include "host/numbers.h"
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
    host::object runner = call_function("_swivel_command.runner", "prepare", {call.settings});
    if (!runner) {
        if (host::take_interrupt()) return interrupted_status;
        host::print_pending_exception();
        return 1;
    }
    if (runner.ptr() == Py_None) return 1;
    call.runner = runner;
    return -1;
}

int stopped_status() {
    if (!PyErr_Occurred()) return -1;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    int status = -1;
    {
        // The import runs with no exception pending; the runner that raised it came from this
        // module, so it is imported already.
        host::object scheduling = host::import_top_level("_swivel_command.runner");
        host::object stopped;
        if (scheduling) {
            stopped = host::steal_reference(PyObject_GetAttrString(scheduling.ptr(), "Stopped"));
        }
        long number = 1;
        if (stopped && PyErr_GivenExceptionMatches(type, stopped.ptr())) {
            host::object given =
                host::steal_reference(PyObject_GetAttrString(value, "status"));
            status = given && host::integer_value(given, number) ? static_cast<int>(number) : 1;
        }
        PyErr_Clear();
    }
    if (status >= 0) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    } else {
        PyErr_Restore(type, value, traceback);
    }
    return status;
}

bool close_runner(host::handle runner) {
    host::object close = host::steal_reference(PyObject_GetAttrString(runner.ptr(), "close"));
    return close && host::call(close, {});
}

}  // namespace launcher
