// Code objects on 2.7: PyCode_New with every field given; frames and traceback entries.
#include "host/code.h"

#include <frameobject.h>

namespace host {

namespace {

// A code object that runs nothing: no byte code, no line table, no constants, names, free or
// cell variables, and a stack size of 0.
object make_code(const char *file_name, const char *function_name, int first_line,
                 int argument_count, int flags, handle local_names) {
    object empty_tuple = steal_reference(PyTuple_New(0));
    object empty_bytes = steal_reference(PyString_FromStringAndSize(nullptr, 0));
    object file = steal_reference(PyString_FromString(file_name));
    object name = steal_reference(PyString_FromString(function_name));
    if (!empty_tuple || !empty_bytes || !file || !name) {
        return {};
    }
    PyObject *locals = local_names ? local_names.ptr() : empty_tuple.ptr();
    return steal_reference(reinterpret_cast<PyObject *>(PyCode_New(
        argument_count, static_cast<int>(PyTuple_GET_SIZE(locals)), 0, flags, empty_bytes.ptr(),
        empty_tuple.ptr(), empty_tuple.ptr(), locals, empty_tuple.ptr(), empty_tuple.ptr(),
        file.ptr(), name.ptr(), first_line, empty_bytes.ptr())));
}

}  // namespace

object make_location_code(const char *file_name, const char *function_name, int line) {
    return make_code(file_name, function_name, line, 0, 0, {});
}

object make_function_code(const code_description &description) {
    return make_code(description.file_name, description.function_name, description.first_line,
                     description.argument_count, description.flags, description.local_names);
}

}  // namespace host
