// Name lookup and binding in a module namespace: globals first, then the builtins module.
#include "host/namespace.h"

#include "host/calls.h"
#include "host/strings.h"

namespace host {

object name_error(handle name) {
    const char *characters = text_characters(name);
    if (characters) {
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", characters);
    }
    return {};
}

// Must be entered with no exception pending: a stale one would make a plain miss in globals look
// like a failed lookup.
object lookup_name(handle globals, handle builtins_module, handle name) {
    PyObject *value = find_in_dict(globals, name);
    if (value) {
        return borrow_reference(value);
    }
    // A null value means either absent or failed, and only the pending exception tells them apart;
    // a failure must not fall through to the builtins.
    if (PyErr_Occurred()) {
        return {};
    }
    object builtin = steal_reference(PyObject_GetAttr(builtins_module.ptr(), name.ptr()));
    // Only a missing attribute turns into NameError; other exceptions stay pending and the empty
    // result reports them.
    if (!builtin && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        return name_error(name);
    }
    return builtin;
}

bool store_name(handle globals, handle name, handle value) {
    return PyDict_SetItem(globals.ptr(), name.ptr(), value.ptr()) == 0;
}

object name_scope::attribute_of(handle module_name, handle attribute_name) const {
    object module = lookup(module_name);
    if (!module) {
        return {};
    }
    return attribute(module, attribute_name);
}

object name_scope::call_with_names(handle callable, std::initializer_list<handle> names) const {
    return call_with_names(callable, {}, names);
}

object name_scope::call_with_names(handle callable, std::initializer_list<handle> values,
                                   std::initializer_list<handle> names) const {
    constexpr std::size_t most = 4;
    // Checked before the array is filled: two values and three names make 5, so SystemError is
    // raised with no name looked up.
    if (values.size() + names.size() > most) {
        PyErr_SetString(PyExc_SystemError, "too many names for one call");
        return {};
    }
    // Owned references keep earlier arguments alive while later lookups run host code.
    object arguments[most];
    std::size_t count = 0;
    for (handle value : values) {
        arguments[count++] = borrow_reference(value.ptr());
    }
    for (handle name : names) {
        if (!(arguments[count++] = lookup(name))) {
            return {};
        }
    }
    // One value and two names give count 3, leaving passed[3] null and outside the count.
    const handle passed[most] = {arguments[0], arguments[1], arguments[2], arguments[3]};
    return call(callable, passed, count);
}

}  // namespace host
