// Host numbers: making integers and floats, and the int() and float() conversions.
#pragma once

#include "host/object.h"

namespace host {

// Host integers: int on 2.7 (a long only past its range), the one int type on 3.x.
object make_integer(long value);
object make_index(Py_ssize_t value);
object make_float(double value);

// The host's int(): an exact int passes unchanged, anything else goes through the int
// conversion ("45" gives 45; "22.5" raises ValueError).
object to_integer(handle value);

// The host's float(): an exact float passes unchanged, anything else is converted.
object to_float(handle value);

// The C long of a host integer, in `result`; false with the exception set when the value is
// no integer or lies past a long's range.
bool integer_value(handle value, long &result);

// Whether `value` is exactly the host's int type (no subclass, no bool) with a value that fits
// a C long, in `result`; false, with no exception left, otherwise.
bool exact_integer_value(handle value, long &result);

}  // namespace host
