// The shared type registry: one process-wide module that keeps runtime types compatible.
#pragma once

#include "host/object.h"

namespace runtime {

// The process-wide module that every module built on this runtime shares. Its name carries
// the layout version of the types it holds; change it when an instance layout changes.
inline constexpr const char *registry_module_name = "_swivel_runtime_1";

// The type to use for `type` in this process (a new reference): the one already registered
// under its name, or `type` itself, made ready and registered. TypeError when the registry
// holds a non-type or a type of another instance size under that name.
host::object fetch_shared_type(PyTypeObject *type);

}  // namespace runtime
