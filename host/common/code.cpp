// Traceback entries, the same on every host: a frame of the location's code, then the entry.
#include "host/code.h"

#include <frameobject.h>

namespace host {

void append_traceback_entry(handle location_code, handle globals) {
    object frame;
    {
        error_scope pending;
        frame = steal_reference(reinterpret_cast<PyObject *>(
            PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject *>(location_code.ptr()),
                        globals.ptr(), nullptr)));
    }
    // The frame's line is the code's first line; with an empty line table the entry reads it.
    if (frame) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject *>(frame.ptr()));
    }
}

}  // namespace host
