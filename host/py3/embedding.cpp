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

bool stop_embedded_host() { return Py_FinalizeEx() == 0; }

}  // namespace host
