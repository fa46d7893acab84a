// Code objects on 3.x: an empty code object with the described fields replaced; frames.
#include "host/code.h"

#include <frameobject.h>

namespace host {

object make_location_code(const char *file_name, const char *function_name, int line) {
    return steal_reference(
        reinterpret_cast<PyObject *>(PyCode_NewEmpty(file_name, function_name, line)));
}

object make_function_code(const code_description &description) {
    // The present code constructor takes many more fields than the ones that matter here; an
    // empty code object with these fields replaced reads the same through every co_* attribute.
    object empty = make_location_code(description.file_name, description.function_name,
                                      description.first_line);
    if (!empty) {
        return {};
    }
    object replace = steal_reference(PyObject_GetAttrString(empty.ptr(), "replace"));
    if (!replace) {
        return {};
    }
    object keywords = steal_reference(Py_BuildValue(
        "{s:i,s:i,s:i,s:n,s:O,s:i}", "co_argcount", description.argument_count,
        "co_posonlyargcount", 0, "co_kwonlyargcount", description.keyword_only_count,
        "co_nlocals", PyTuple_GET_SIZE(description.local_names.ptr()), "co_varnames",
        description.local_names.ptr(), "co_flags", description.flags));
    if (!keywords) {
        return {};
    }
    object code = steal_reference(PyObject_VectorcallDict(replace.ptr(), nullptr, 0, keywords.ptr()));
#if PY_VERSION_HEX < 0x030B0000
    // 3.9 and 3.10 add CO_NOFREE to every code object without free or cell variables; the
    // flags are read back exactly as described, and this code object is never run, so the
    // interpreter's shortcut for such code has nothing to act on.
    if (code) {
        reinterpret_cast<PyCodeObject *>(code.ptr())->co_flags = description.flags;
    }
#endif
    return code;
}

}  // namespace host
