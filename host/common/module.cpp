// Module objects: the namespace, the shared modules and attributes, alike on every host.
#include "host/module.h"

namespace host {

object module_namespace(handle module) {
    return borrow_reference(PyModule_GetDict(module.ptr()));
}

object shared_module(const char *name) { return borrow_reference(PyImport_AddModule(name)); }

bool set_module_attribute(handle module, const char *name, handle value) {
    return PyObject_SetAttrString(module.ptr(), name, value.ptr()) == 0;
}

}  // namespace host
