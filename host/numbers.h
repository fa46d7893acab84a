// Host numbers: making integers and floats, and the int() and float() conversions.
#pragma once

#include "host/object.h"

namespace host {

object make_integer(long value);
object make_float(double value);

// The host's int(): an exact int passes unchanged, anything else goes through the int
// conversion ("45" gives 45; "22.5" raises ValueError).
object to_integer(handle value);

// The host's float(): an exact float passes unchanged, anything else is converted.
object to_float(handle value);

// True when the value is a host int (bools included), for the soft-space flag and the like.
bool is_integer(handle value);

}  // namespace host
