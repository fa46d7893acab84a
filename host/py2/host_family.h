// What sets the 2.7 host apart at compile time: the entry point's form, function attributes.
#pragma once

#include <Python.h>

namespace host::family {

// 2.7's own functions answer to func_name, func_code, ... beside the double-underscore names;
// callers written for 2.7 read those.
inline constexpr bool offers_function_aliases = true;

// The in-memory stream that an exception's display is written into: the display writes byte
// strings on 2.7.
inline constexpr const char *display_buffer_class = "BytesIO";

}  // namespace host::family

// The host calls init<module>, which returns nothing: the module registered itself when it
// was created, so the reference handed back by `initialize` is dropped. 2.7's PyMODINIT_FUNC
// carries no visibility of its own, and everything else is hidden.
// 2.7's Py_XDECREF names its argument more than once, so the result is held first: handed
// the call itself, it would initialize the module twice.
#define SWIVEL_HOST_ENTRY_POINT(module, initialize)                                 \
    extern "C" __attribute__((visibility("default"))) void init##module(void) {    \
        PyObject *created = initialize(#module);                                    \
        Py_XDECREF(created);                                                        \
    }
