// The print statement with one value: soft space, the value's plain text, a line feed.
#pragma once

#include "host/object.h"

namespace host {

// Prints `text` to the host's current standard output as "print text" would: a single space
// first when the stream's soft-space flag was set (the flag is cleared), then the text, then a
// line feed. RuntimeError "lost sys.stdout" when the host has no standard output.
// `softspace_name` is the interned "softspace", the attribute that holds the flag on 3.x (2.7
// keeps the flag in its own files). False with the exception set on failure.
bool print_line(handle text, handle softspace_name);

}  // namespace host
