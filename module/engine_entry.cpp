// The private module `_swivel_engine`: the batch's statements for a worker process or a cluster task, and the `swivel` command, from the same sources.
#include "driver/job.h"
#include "driver/worker.h"
#include "launcher/command.h"
#include "host/family.h"
#include "host/module.h"
#include "host/numbers.h"
#include "runtime/source_lines.h"

namespace {

PyMethodDef run_entries_method = {
    "run_entries", driver::run_entries, METH_VARARGS,
    "run_entries(settings, batch): the entries of a command's run, processed here",
};

PyMethodDef command_method = {
    "command", launcher::command, METH_NOARGS,
    "command(): the swivel command over sys.argv; returns its exit status",
};

// The driver's own test, so that the transport sends a store's URL to workers that reach the
// store themselves, by the rule the statements follow.
PyObject *is_url(PyObject *, PyObject *path) {
    return host::borrow_reference(driver::is_url(path) ? Py_True : Py_False).release();
}

PyMethodDef is_url_method = {
    "is_url", is_url, METH_O,
    "is_url(path): whether the batch reaches `path` through an object store",
};

// Only the function: the module namespace of the run is made at its first call, so that a
// failing import there ends the entry as it ends the one-process run, instead of this import.
PyObject *init_engine(const char *module_name) {
    host::object module = host::create_module(module_name);
    if (!module) return nullptr;
    host::object name = host::module_name(module);
    if (!name) return nullptr;
    host::object function =
        host::steal_reference(PyCFunction_NewEx(&run_entries_method, module.ptr(), name.ptr()));
    host::object command =
        host::steal_reference(PyCFunction_NewEx(&command_method, module.ptr(), name.ptr()));
    // A worker away from the output directory leaves the hand-over of the line printed at
    // this statement to its command.
    host::object hand_over_line = host::make_integer(runtime::source_line::hand_over_progress);
    host::object url_test =
        host::steal_reference(PyCFunction_NewEx(&is_url_method, module.ptr(), name.ptr()));
    if (!function || !command || !hand_over_line || !url_test ||
        !host::set_module_attribute(module, "run_entries", function) ||
        !host::set_module_attribute(module, "command", command) ||
        !host::set_module_attribute(module, "is_url", url_test) ||
        !host::set_module_attribute(module, "hand_over_line", hand_over_line)) {
        host::discard_failed_module(module);
        return nullptr;
    }
    return module.release();
}

}  // namespace

SWIVEL_HOST_ENTRY_POINT(_swivel_engine, init_engine)
