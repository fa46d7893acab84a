// Embedding a 3.x host: PyConfig with the command line kept for sys.argv, not parsed.
#include "host/embedding.h"

#include <Python.h>

namespace host {

bool start_embedded_host(int argc, char **argv) {
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Without this the host would take the command's arguments for its own options and
    // script name.
    config.parse_argv = 0;
    PyStatus status = PyConfig_SetBytesArgv(&config, argc, argv);
    if (!PyStatus_Exception(status)) {
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        if (PyStatus_IsExit(status)) {
            return false;
        }
        Py_ExitStatusException(status);
    }
    return true;
}

bool flush_standard_output() {
    PyObject *stream = PySys_GetObject("stdout");  // borrowed
    if (stream == nullptr || stream == Py_None) {
        return true;
    }
    PyObject *result = PyObject_CallMethod(stream, "flush", nullptr);
    Py_XDECREF(result);
    return result != nullptr;
}

bool take_interrupt() {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
        return false;
    }
    PyErr_Clear();
    return true;
}

void print_pending_exception() { PyErr_Print(); }

bool stop_embedded_host() { return Py_FinalizeEx() == 0; }

}  // namespace host
