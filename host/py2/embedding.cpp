// Embedding the 2.7 host: the program's path decides the prefix, sys.argv as given.
#include "host/embedding.h"

#include <Python.h>

namespace host {

bool start_embedded_host(int argc, char **argv) {
    // The host finds its prefix (and so a virtual environment's site-packages) from the
    // program's location, searching PATH when it was started by a bare name, as for its
    // own interpreter. It keeps the pointer; argv outlives the host.
    Py_SetProgramName(argv[0]);
    Py_InitializeEx(1);
    // Not updating sys.path: the command's own directory holds no modules of the batch.
    PySys_SetArgvEx(argc, argv, 0);
    return true;
}

bool stop_embedded_host() {
    // 2.7 reports no failure of its finalization.
    Py_Finalize();
    return true;
}

}  // namespace host
