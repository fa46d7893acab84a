// Name lookup and binding in a module namespace: globals first, then the builtins module.
#pragma once

#include "host/object.h"

namespace host {

// The value bound to `name` (an interned str): the namespace first, then the attribute of the
// builtins module; NameError "name '%.200s' is not defined" when both fail. Both borrowed.
object lookup_name(handle globals, handle builtins_module, handle name);

// Stores `value` under `name` in the namespace. False with the exception set on failure.
bool store_name(handle globals, handle name, handle value);

// Raises NameError for `name` and returns an empty reference.
object name_error(handle name);

}  // namespace host
