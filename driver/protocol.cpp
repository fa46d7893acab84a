// The worker protocol's types, fetched from the Python module that defines them.
#include "driver/protocol.h"

#include "host/calls.h"
#include "host/imports.h"
#include "host/strings.h"

#include <string>

namespace driver::protocol {

namespace {

// Both the import and the mismatch message take the module's name from here.
constexpr const char *module_name = "_swivel_command.protocol";

// A missing attribute leaves `type` empty with Python's AttributeError pending, which the callers
// pass on.
bool fetch(host::handle module, const char *name, host::object &type) {
    type = host::steal_reference(PyObject_GetAttrString(module.ptr(), name));
    return static_cast<bool>(type);
}

// The names as a tuple's text, for the message: ('statement', 'text', ...).
std::string listed(const char *const *names, Py_ssize_t count) {
    std::string text = "(";
    // The separator precedes each name but the first, so the batch names give ('settings',
    // 'entries').
    for (Py_ssize_t k = 0; k < count; ++k) text += (k ? ", '" : "'") + std::string(names[k]) + "'";
    return text + ")";
}

bool same_names(host::handle type, const char *type_name, const char *const *names,
                Py_ssize_t count) {
    host::object fields = host::steal_reference(PyObject_GetAttrString(type.ptr(), "_fields"));
    if (!fields) return false;
    // The type and size are settled before the loop, because PyTuple_GET_ITEM checks neither; a
    // wrong size skips the loop and goes straight to the message.
    bool same = PyTuple_Check(fields.ptr()) && PyTuple_GET_SIZE(fields.ptr()) == count;
    for (Py_ssize_t k = 0; same && k < count; ++k) {
        same = host::text_equals(PyTuple_GET_ITEM(fields.ptr(), k), names[k]);
    }
    if (same) return true;
    host::object shown = host::steal_reference(PyObject_Repr(fields.ptr()));
    const char *given = shown ? host::text_characters(shown) : nullptr;
    // When the fields cannot be shown as text, that failure stands in place of the TypeError
    // below.
    if (!given) return false;
    // The temporary string from `listed` lives until this call ends, long enough for its
    // characters to be copied into the message.
    PyErr_Format(PyExc_TypeError,
                 "the worker protocol's %s has the fields %s in %s, the engine reads %s",
                 type_name, given, module_name, listed(names, count).c_str());
    return false;
}

}  // namespace

bool fetch_types(types &found) {
    host::object module = host::import_top_level(module_name);
    // The chain stops at the first failure, so `found` may then be partly filled.
    return module && fetch(module, "Batch", found.batch) && fetch(module, "Line", found.line) &&
           fetch(module, "Result", found.result) && fetch(module, "Ending", found.ending);
}

bool check_field_names(const types &found) {
    // Needs `found` filled by `fetch_types`; the first type that differs is the one reported.
    return same_names(found.batch, "Batch", batch_names, batch_fields) &&
           same_names(found.line, "Line", line_names, line_fields) &&
           same_names(found.result, "Result", result_names, result_fields) &&
           same_names(found.ending, "Ending", ending_names, ending_fields);
}

PyObject *field(host::handle value, Py_ssize_t index, Py_ssize_t count, const char *type_name) {
    // Named tuples pass as subclasses of tuple. `index` itself is not checked: it must be from 0
    // to `count` - 1, which the exact size then makes valid for the unchecked read below.
    if (!PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != count) {
        PyErr_Format(PyExc_TypeError, "a %s of the worker protocol was expected, not %.200s",
                     type_name, Py_TYPE(value.ptr())->tp_name);
        return nullptr;
    }
    return PyTuple_GET_ITEM(value.ptr(), index);
}

}  // namespace driver::protocol
