// Module objects: creating the module under the name its caller gives, and the host's modules.
#pragma once

#include "host/object.h"

namespace host {

// A new module named `name` with no methods and no documentation (so `__doc__` is None). Its
// full name is given by the importer when it loads the module inside a package.
object create_module(const char *name);

// The module's namespace dictionary (a new reference).
object module_namespace(handle module);

// The module's own name as the host registered it (a new reference).
object module_name(handle module);

// The host's builtins module (a new reference).
object builtins_module();

// The process-wide module registered under `name`, created empty when absent (a new reference).
object shared_module(const char *name);

// 1 when the module's own name has a package part ("pkg.swivel"), 0 when it is top-level,
// -1 with the exception set.
int inside_package(handle module);

// Undoes the host's registration of a module whose initialization failed, so that the next
// import runs the initialization again instead of handing out the half-made module. Keeps the
// pending exception. The program's own main module stays registered.
void discard_failed_module(handle module);

// Sets an attribute of the module by its C name, for the steps before names are prepared.
bool set_module_attribute(handle module, const char *name, handle value);

}  // namespace host
