// Name lookup and binding in a module namespace: globals first, then the builtins module.
#pragma once

#include "host/object.h"

#include <initializer_list>

namespace host {

// The value bound to `name` (an interned str): the namespace first, then the attribute of the
// builtins module; NameError "name '%.200s' is not defined" when both fail. Both borrowed.
object lookup_name(handle globals, handle builtins_module, handle name);

// Stores `value` under `name` in the namespace. False with the exception set on failure.
bool store_name(handle globals, handle name, handle value);

// Raises NameError for `name` and returns an empty reference.
object name_error(handle name);

// The namespace rule applied to one module: every use looks the name up anew.
struct name_scope {
    object globals;          // owned for the scope's life: the code it serves may drop others
    handle builtins_module;  // borrowed from the module state

    object lookup(handle name) const { return lookup_name(globals, builtins_module, name); }

    // `module_name.attribute_name`, the module looked up and the attribute fetched anew.
    object attribute_of(handle module_name, handle attribute_name) const;

    // callable(*names): each name looked up in order, left to right, then the call.
    object call_with_names(handle callable, std::initializer_list<handle> names) const;

    // callable(*values, *names): the values at hand first, then each name looked up in order.
    object call_with_names(handle callable, std::initializer_list<handle> values,
                           std::initializer_list<handle> names) const;

    bool store(handle name, handle value) const { return store_name(globals, name, value); }
};

}  // namespace host
