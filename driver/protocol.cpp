// The worker protocol's types, fetched from the Python module that defines them.
#include "driver/protocol.h"

#include "host/calls.h"
#include "host/imports.h"
#include "host/strings.h"

namespace driver::protocol {

namespace {

constexpr const char *module_name = "_swivel_command.protocol";

// The attribute lookup gives a new reference, which type then owns; on failure type is left empty
// with the exception set.
bool fetch(host::handle module, const char *name, host::object &type) {
    type = host::steal_reference(PyObject_GetAttrString(module.ptr(), name));
    return static_cast<bool>(type);
}

}  // namespace

// Stops at the first type that fails, so found may be partly filled and is usable only after true.
bool fetch_types(types &found) {
    host::object module = host::import_top_level(module_name);
    return module && fetch(module, "Batch", found.batch) && fetch(module, "Line", found.line) &&
           fetch(module, "Result", found.result) && fetch(module, "Ending", found.ending);
}

PyObject *field(host::handle value, Py_ssize_t index, Py_ssize_t count, const char *type_name) {
    // Subclasses of tuple pass too. The length test guards the unchecked read below, provided
    // index is under count, as with result_skipped (3) and result_fields (4).
    if (!PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != count) {
        PyErr_Format(PyExc_TypeError, "a %s of the worker protocol was expected, not %.200s",
                     type_name, Py_TYPE(value.ptr())->tp_name);
        return nullptr;
    }
    return PyTuple_GET_ITEM(value.ptr(), index);
}

}  // namespace driver::protocol
