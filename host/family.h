// What the build's host family fixes at compile time: the entry point's form and the function
// attributes that callers expect.
#pragma once

// `host_family.h` is the chosen family's own header: the build puts host/py2 or host/py3 on
// the include path. It defines, in namespace host::family, `offers_function_aliases` and
// `display_buffer_class`, and the macro SWIVEL_HOST_ENTRY_POINT(module, initialize), which
// expands to the one exported function that the host calls to import `module`; that function
// runs `initialize("module")`, which returns a new reference to the module or null with the
// exception set.
#include "host_family.h"
