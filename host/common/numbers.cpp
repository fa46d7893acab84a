// Host floats: both families have the one float type and the same calls for it.
#include "host/numbers.h"

namespace host {

object make_float(double value) { return steal_reference(PyFloat_FromDouble(value)); }

object to_float(handle value) {
    if (PyFloat_CheckExact(value.ptr())) {
        return borrow_reference(value.ptr());
    }
    return steal_reference(PyNumber_Float(value.ptr()));
}

}  // namespace host
