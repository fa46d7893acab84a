// What the command does with the host the same way on every host: its command line, the last
// flush, an interrupt, the printed failure.
#include "host/command.h"

#include <Python.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <libgen.h>

#include "host/object.h"
#include "host/strings.h"

namespace host {

namespace {

// sys.argv, borrowed; null with the exception set when it is not a list.
PyObject *command_line_list() {
    // 2.7 names its parameters char *; the names are not written through.
    PyObject *argv = PySys_GetObject(const_cast<char *>("argv"));
    // The program's name comes first; the options are read after it.
    if (argv == nullptr || !PyList_Check(argv) || PyList_GET_SIZE(argv) == 0) {
        PyErr_SetString(PyExc_RuntimeError, "sys.argv is not a list that starts with the program");
        return nullptr;
    }
    return argv;
}

// The path with every link resolved, or an empty string when it cannot be resolved.
std::string resolved(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The directory of the script at `script`, as the host derives it for sys.path.
std::string script_directory(const std::string &script) {
    std::string target = resolved(script);
    if (target.empty()) return target;
    std::vector<char> writable(target.begin(), target.end());
    writable.push_back('\0');
    return resolved(dirname(writable.data()));
}

}  // namespace

bool forget_script_directory() {
    std::vector<std::string> arguments;
    if (!read_command_line(arguments)) return false;
    PyObject *path = PySys_GetObject(const_cast<char *>("path"));  // borrowed
    if (path == nullptr || !PyList_Check(path) || PyList_GET_SIZE(path) == 0) return true;
    object first = encode_argument(handle(PyList_GET_ITEM(path, 0)));
    if (!first) {
        PyErr_Clear();  // not a string: not the entry the host made
        return true;
    }
    std::string directory = script_directory(arguments[0]);
    if (directory.empty() || resolved(PyBytes_AS_STRING(first.ptr())) != directory) return true;
    return PySequence_DelItem(path, 0) == 0;
}

bool read_command_line(std::vector<std::string> &arguments) {
    PyObject *argv = command_line_list();
    if (argv == nullptr) return false;
    for (Py_ssize_t index = 0; index < PyList_GET_SIZE(argv); ++index) {
        object encoded = encode_argument(handle(PyList_GET_ITEM(argv, index)));
        if (!encoded) return false;
        arguments.emplace_back(PyBytes_AS_STRING(encoded.ptr()),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    }
    return true;
}

bool flush_standard_output() {
    PyObject *stream = PySys_GetObject(const_cast<char *>("stdout"));  // borrowed
    if (stream == nullptr || stream == Py_None) {
        return true;
    }
    PyObject *result = PyObject_CallMethod(stream, const_cast<char *>("flush"), nullptr);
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

}  // namespace host
