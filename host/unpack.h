// Fixed-count unpacking of a value into exactly N items, with the host's two error messages.
#pragma once

#include "host/object.h"

#include <cstddef>

namespace host {

// Splits `value` into exactly `count` items stored in `items` (owned). A tuple or list is
// checked by its length before any item is taken; anything else is iterated, and the
// iteration must end after `count` items. On failure returns false with the exception set
// and leaves `items` empty, so that the caller binds nothing.
bool unpack_exactly(handle value, object *items, std::size_t count);

}  // namespace host
