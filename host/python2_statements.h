// The behaviours of 2.7's statements that the module keeps on every host: the print statement's soft space, the messages of fixed-count unpacking, the slicing of a shape.
#pragma once

#include "host/object.h"

#include <cstddef>

// The module behaves as a 2.7 module's statements do, whatever the host: what 3.x changed in
// these three statements (print became a function without the soft space, unpacking words its
// errors otherwise, sequences lost their slice slot) is given back here, written once. The
// print statement's writes and the unpacking are in host/common/python2_statements.cpp; the
// soft-space flag and the slice slot differ by family (`take_soft_space` and `slice_head` in
// each family's print.cpp and calls.cpp).

namespace host {

// Prints `text` to the host's current standard output as "print text" would: a single space
// first when the stream's soft-space flag was set (the flag is cleared), then the text, then a
// line feed. RuntimeError "lost sys.stdout" when the host has no standard output.
// `softspace_name` is the interned "softspace", the attribute that holds the flag on 3.x (2.7
// keeps the flag in its own files). False with the exception set on failure.
bool print_line(handle text, handle softspace_name);

// Splits `value` into exactly `count` items stored in `items` (owned). A tuple or list is
// checked by its length before any item is taken; anything else is iterated, and the
// iteration must end after `count` items. On failure returns false with the exception set
// and leaves `items` empty, so that the caller binds nothing.
bool unpack_exactly(handle value, object *items, std::size_t count);

// value[:stop] as 2.7's slicing gives it, on every host: through the sequence slice slot where
// the type has one on 2.7 (a class's __getslice__, else the slot it inherits), and on 3.x,
// which has no such slot, a tuple or list, subclasses included, sliced as the tuple or list it
// is; so a tuple subclass with only __getitem__ is sliced as a tuple on both. Any other value
// is subscripted with `prepared_slice` (slice(None, stop, None)) through its mapping
// subscript, so that its own __getitem__ sees that slice; a value with neither raises
// TypeError "'%.200s' object is unsliceable".
object slice_head(handle value, Py_ssize_t stop, handle prepared_slice);

}  // namespace host
