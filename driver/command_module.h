// The calls into the command's package, `_swivel_command`, by its modules' and functions' names.
#pragma once

#include "host/namespace.h"
#include "host/object.h"

#include <initializer_list>

namespace driver {

// Every call names its module and function by literal strings where it stands, so that a
// test can read them from the sources and check that each function exists.

// _swivel_command.<module_name>.<function_name>(*arguments), the module imported anew.
host::object call_command_module(const char *module_name, const char *function_name,
                                 std::initializer_list<host::handle> arguments);

// The same for a step whose refusal is the run's own, reported at the statement that takes
// the step: a failure's exception keeps no traceback of the module's code.
host::object call_command_step(const char *module_name, const char *function_name,
                               std::initializer_list<host::handle> arguments);

// The step with `arguments` at hand followed by the values of `names`, each looked up in
// `scope` in turn (name_scope::call_with_names).
host::object call_command_step(const char *module_name, const char *function_name,
                               std::initializer_list<host::handle> arguments,
                               const host::name_scope &scope,
                               std::initializer_list<host::handle> names);

}  // namespace driver
