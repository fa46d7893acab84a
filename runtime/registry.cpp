// The shared type registry: one process-wide module that keeps runtime types compatible.
#include "runtime/registry.h"

#include "host/module.h"

#include <cstring>

namespace runtime {

// The first module to ask registers its type, and later callers get that same object back, so
// their own candidate is never made ready.
host::object fetch_shared_type(PyTypeObject *type) {
    host::object registry_module = host::shared_module(registry_module_name);
    if (!registry_module) {
        return {};
    }
    PyObject *registry = registry_module.ptr();
    // A tp_name of "_swivel_runtime_1.function" is looked up as "function"; a name without a dot
    // is used whole.
    const char *dot = std::strrchr(type->tp_name, '.');
    const char *short_name = dot ? dot + 1 : type->tp_name;
    host::object existing = host::steal_reference(PyObject_GetAttrString(registry, short_name));
    if (existing) {
        if (!PyType_Check(existing.ptr())) {
            PyErr_Format(PyExc_TypeError, "shared type %.200s is not a type object",
                         type->tp_name);
            return {};
        }
        // Callers reach instance fields through their own struct, so a type of another size could
        // put those fields at wrong offsets.
        if (reinterpret_cast<PyTypeObject *>(existing.ptr())->tp_basicsize != type->tp_basicsize) {
            PyErr_Format(PyExc_TypeError,
                         "shared type %.200s has the wrong instance size (%zd, expected %zd)",
                         type->tp_name,
                         reinterpret_cast<PyTypeObject *>(existing.ptr())->tp_basicsize,
                         type->tp_basicsize);
            return {};
        }
        return existing;
    }
    // Only a missing attribute means "not registered yet"; any other lookup error stays pending
    // for the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return {};
    }
    PyErr_Clear();
    if (PyType_Ready(type) < 0) {
        return {};
    }
    // Registered only once ready, so other modules never find a half-initialized type.
    if (PyObject_SetAttrString(registry, short_name, reinterpret_cast<PyObject *>(type)) < 0) {
        return {};
    }
    return host::borrow_reference(reinterpret_cast<PyObject *>(type));
}

}  // namespace runtime
