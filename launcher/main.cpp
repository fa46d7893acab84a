// The `swivel` command: embeds the host of its environment and runs the module as "__main__".
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module/init.h"

namespace {

constexpr int interrupted_status = 130;  // 128 + SIGINT, as shells report an interrupt

const char usage[] =
    "usage: swivel IN_DIR [OUT_DIR] STEP\n"
    "\n"
    "Writes, for every file of IN_DIR, one JPEG per STEP degrees below 360, each turned about\n"
    "its centre onto a canvas that holds the whole image and brought back to the input's\n"
    "size, named NAME_ANGLE.jpg, with one progress line per file.\n"
    "\n"
    "  IN_DIR   directory of input images (every entry is read)\n"
    "  OUT_DIR  output directory, created with its parents if missing; without it the\n"
    "           outputs go beside the inputs and each input is moved to NAME_0.jpg\n"
    "  STEP     angle step in whole degrees, above 0\n";

bool asks_for_help(int argc, char **argv) {
    return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

// Starts the host with this environment's prefix and site-packages, and with sys.argv set
// to the command line as given: the host itself reads none of it as options.
bool start_host(int argc, char **argv) {
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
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

// Flushes the host's standard output; false with the exception set when the flush fails.
bool flush_standard_output() {
    PyObject *stream = PySys_GetObject("stdout");  // borrowed
    if (stream == nullptr || stream == Py_None) {
        return true;
    }
    PyObject *result = PyObject_CallMethod(stream, "flush", nullptr);
    Py_XDECREF(result);
    return result != nullptr;
}

// The batch's only linear algebra is a 2x3 matrix times a vector, for which NumPy's BLAS
// threads do nothing but spin, taking cores from OpenCV's own workers. A value the user set
// is kept.
void keep_blas_single_threaded() { setenv("OPENBLAS_NUM_THREADS", "1", 0); }

}  // namespace

int main(int argc, char **argv) {
    if (asks_for_help(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    keep_blas_single_threaded();
    if (!start_host(argc, argv)) {
        return 1;
    }
    int status = 0;
    PyObject *module = module::initswivel("__main__");
    if (module == nullptr || !flush_standard_output()) {
        if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
            PyErr_Clear();
            status = interrupted_status;
        } else {
            PyErr_Print();
            status = 1;
        }
    }
    Py_XDECREF(module);
    if (Py_FinalizeEx() < 0 && status == 0) {
        status = 1;
    }
    return status;
}
