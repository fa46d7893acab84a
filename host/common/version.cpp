// The check that the running host is the one the module was compiled for.
#include "host/version.h"

#include <Python.h>

namespace host {

bool check_version(const char *module_name) {
    // Four characters each: "3.11" is cut to "3.1", so only the major digit and the first
    // minor digit take part, exactly as the comparison below reads them.
    // Zero-filled, so that a version text shorter than three characters compares as ended
    // instead of reading what the buffer held before.
    char compiled[4] = {};
    char running[4] = {};
    PyOS_snprintf(compiled, sizeof compiled, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    PyOS_snprintf(running, sizeof running, "%s", Py_GetVersion());
    if (compiled[0] == running[0] && compiled[2] == running[2]) {
        return true;
    }
    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s",
                  compiled, module_name, running);
    return PyErr_WarnEx(nullptr, message, 1) >= 0;
}

}  // namespace host
