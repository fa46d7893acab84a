// The print statement with one value: the same writes on every host, after the family's
// soft-space step.
#include "host/print.h"

#include "host/common/family_parts.h"

namespace host {

bool print_line(handle text, handle softspace_name) {
    // Borrowed from the sys module; held for the writes, which may run code that rebinds it.
    // 2.7 declares the name without const.
    object stream = borrow_reference(PySys_GetObject(const_cast<char *>("stdout")));
    if (!stream) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        return false;
    }
    if (take_soft_space(stream, softspace_name) && PyFile_WriteString(" ", stream.ptr()) != 0) {
        return false;
    }
    if (PyFile_WriteObject(text.ptr(), stream.ptr(), Py_PRINT_RAW) != 0) {
        return false;
    }
    return PyFile_WriteString("\n", stream.ptr()) == 0;
}

}  // namespace host
