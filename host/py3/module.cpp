// Module objects on 3.x: PyModule_Create2 of a definition kept per module name.
#include "host/module.h"

#include <cstring>
#include <deque>
#include <string>

namespace host {

namespace {

// Module definitions must outlive every module made from them, and each carries its own name;
// one is kept per name for the life of the process.
struct named_definition {
    std::string name;
    PyModuleDef definition;
};

PyModuleDef *definition_for(const char *name) {
    // Never destroyed: a module may outlive every C++ destructor of the process.
    static std::deque<named_definition> &definitions = *new std::deque<named_definition>();
    for (named_definition &entry : definitions) {
        if (entry.name == name) {
            return &entry.definition;
        }
    }
    named_definition &entry = definitions.emplace_back();
    entry.name = name;
    entry.definition = PyModuleDef{};
    entry.definition.m_base = PyModuleDef_HEAD_INIT;
    entry.definition.m_name = entry.name.c_str();
    entry.definition.m_doc = nullptr;
    entry.definition.m_size = -1;
    entry.definition.m_methods = nullptr;
    return &entry.definition;
}

// The host's extension interface version, unchanged since the 2.x hosts.
constexpr int extension_api_version = 1013;

}  // namespace

object create_module(const char *name) {
    return steal_reference(PyModule_Create2(definition_for(name), extension_api_version));
}

object module_name(handle module) { return steal_reference(PyModule_GetNameObject(module.ptr())); }

object builtins_module() { return borrow_reference(PyImport_AddModule("builtins")); }

int inside_package(handle module) {
    object name = module_name(module);
    if (!name) {
        return -1;
    }
    Py_ssize_t dot = PyUnicode_FindChar(name.ptr(), '.', 0, PyUnicode_GET_LENGTH(name.ptr()), 1);
    if (dot == -2) {
        return -1;
    }
    return dot >= 0 ? 1 : 0;
}

// 3.x registers a module only once its initialization returned it.
void discard_failed_module(handle) {}

}  // namespace host
