// The private module `_swivel_engine`: the `swivel` command, and the batch's statements for a worker process or a cluster task, from the same sources.
#include "driver/store.h"
#include "driver/worker.h"
#include "host/family.h"
#include "host/module.h"
#include "launcher/command.h"
#include "module/init.h"

namespace {

// A worker initializes its own module with the module's initialization, which sits above the
// driver: it is handed down here.
PyObject *run_entries(PyObject *self, PyObject *arguments) {
    PyObject *batch = nullptr;
    PyObject *before_entry = Py_None;
    if (!PyArg_UnpackTuple(arguments, "run_entries", 1, 2, &batch, &before_entry)) {
        return nullptr;
    }
    return driver::run_entries(self, batch, before_entry, module::initswivel);
}

PyMethodDef run_entries_method = {
    "run_entries", run_entries, METH_VARARGS,
    "run_entries(batch, before_entry=None): the entries of a command's run, processed here",
};

PyMethodDef command_method = {
    "command", launcher::command, METH_NOARGS,
    "command(): the swivel command over sys.argv; returns its exit status",
};

// The statements' own test of a URL, which the suite holds against the package's rule
// (`_swivel_command.urls.is_url`).
PyObject *is_url(PyObject *, PyObject *path) {
    return host::borrow_reference(driver::is_url(path) ? Py_True : Py_False).release();
}

PyMethodDef is_url_method = {
    "is_url", is_url, METH_O,
    "is_url(path): whether the batch reaches `path` through an object store",
};

// Only the functions: the module namespace of a worker's run is made at its first call, so
// that a failing import there ends the entry as it ends the one-process run, instead of this
// import.
PyObject *init_engine(const char *module_name) {
    host::object module = host::create_module(module_name);
    if (!module) return nullptr;
    host::object name = host::module_name(module);
    if (!name) return nullptr;
    for (PyMethodDef *method : {&run_entries_method, &command_method, &is_url_method}) {
        host::object function =
            host::steal_reference(PyCFunction_NewEx(method, module.ptr(), name.ptr()));
        if (!function || !host::set_module_attribute(module, method->ml_name, function)) {
            host::discard_failed_module(module);
            return nullptr;
        }
    }
    return module.release();
}

}  // namespace

SWIVEL_HOST_ENTRY_POINT(_swivel_engine, init_engine)
