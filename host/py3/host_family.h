// What sets the 3.x hosts apart at compile time: the entry point's form, function attributes.
#pragma once

#include <Python.h>

namespace host::family {

// 3.x functions name their attributes with double underscores only.
inline constexpr bool offers_function_aliases = false;

// The in-memory stream that an exception's display is written into: the display writes str on
// 3.x.
inline constexpr const char *display_buffer_class = "StringIO";

}  // namespace host::family

// The host calls PyInit_<module> and registers the module that it returns.
#define SWIVEL_HOST_ENTRY_POINT(module, initialize) \
    PyMODINIT_FUNC PyInit_##module(void) { return initialize(#module); }
