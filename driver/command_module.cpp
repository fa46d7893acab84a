// The calls into the command's package, `_swivel_command`, by its modules' and functions' names.
#include "driver/command_module.h"

#include "host/calls.h"
#include "host/imports.h"

#include <string>

namespace driver {

namespace {

using host::handle;
using host::object;

object command_function(const char *module_name, const char *function_name) {
    const std::string qualified = std::string("_swivel_command.") + module_name;
    object module = host::import_top_level(qualified.c_str());
    if (!module) return {};
    return host::steal_reference(PyObject_GetAttrString(module.ptr(), function_name));
}

// A step's failure: its exception without the traceback of the command's code.
object as_step(object done) {
    if (!done) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        Py_XDECREF(traceback);
        PyErr_Restore(type, value, nullptr);
    }
    return done;
}

}  // namespace

object call_command_module(const char *module_name, const char *function_name,
                           std::initializer_list<handle> arguments) {
    object function = command_function(module_name, function_name);
    if (!function) return {};
    return host::call(function, arguments);
}

object call_command_step(const char *module_name, const char *function_name,
                         std::initializer_list<handle> arguments) {
    return as_step(call_command_module(module_name, function_name, arguments));
}

object call_command_step(const char *module_name, const char *function_name,
                         std::initializer_list<handle> arguments, const host::name_scope &scope,
                         std::initializer_list<handle> names) {
    object function = command_function(module_name, function_name);
    if (!function) return as_step(std::move(function));
    return as_step(scope.call_with_names(function, arguments, names));
}

}  // namespace driver
