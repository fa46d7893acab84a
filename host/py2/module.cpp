// Module objects on 2.7: Py_InitModule4, which registers the module under its full name.
#include "host/module.h"

#include <cstring>

namespace host {

namespace {

// The host keeps a pointer to the method table for the module's life; it is empty, because
// functions are bound into the namespace by initialization instead.
PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

// The host's extension interface version.
constexpr int extension_api_version = 1013;

}  // namespace

object create_module(const char *name) {
    // Borrowed from the host's table of modules, which keeps it; the caller gets its own.
    return borrow_reference(
        Py_InitModule4(name, no_methods, nullptr, nullptr, extension_api_version));
}

object module_name(handle module) {
    const char *name = PyModule_GetName(module.ptr());
    if (name == nullptr) {
        return {};
    }
    return steal_reference(PyString_FromString(name));
}

object builtins_module() { return borrow_reference(PyImport_AddModule("__builtin__")); }

int inside_package(handle module) {
    const char *name = PyModule_GetName(module.ptr());
    if (name == nullptr) {
        return -1;
    }
    return std::strchr(name, '.') != nullptr ? 1 : 0;
}

void discard_failed_module(handle module) {
    // Py_InitModule4 registered the module in sys.modules; 2.7's loader leaves it there when
    // the initialization fails.
    error_scope pending;
    const char *name = PyModule_GetName(module.ptr());
    if (name == nullptr || std::strcmp(name, "__main__") == 0) {
        PyErr_Clear();
        return;
    }
    PyObject *modules = PyImport_GetModuleDict();  // borrowed
    if (PyDict_GetItemString(modules, name) == module.ptr() &&
        PyDict_DelItemString(modules, name) != 0) {
        PyErr_Clear();
    }
}

}  // namespace host
