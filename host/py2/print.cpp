// The print statement on 2.7: the host's own soft-space flag and file writes.
#include "host/print.h"

namespace host {

bool print_line(handle text, handle) {
    // Borrowed from the sys module; held for the writes, which may run code that rebinds it.
    object stream = borrow_reference(PySys_GetObject(const_cast<char *>("stdout")));
    if (!stream) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        return false;
    }
    if (PyFile_SoftSpace(stream.ptr(), 0) && PyFile_WriteString(" ", stream.ptr()) != 0) {
        return false;
    }
    if (PyFile_WriteObject(text.ptr(), stream.ptr(), Py_PRINT_RAW) != 0) {
        return false;
    }
    return PyFile_WriteString("\n", stream.ptr()) == 0;
}

}  // namespace host
