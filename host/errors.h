// Exceptions whose form differs between the hosts: the existing-file error and messages that
// show a value's representation.
#pragma once

#include "host/object.h"

namespace host {

// The exception type for "a file of that name exists": FileExistsError on 3.x, OSError (with
// errno EEXIST) on 2.7, where the finer types do not exist.
PyObject *file_exists_error_type();

// Raises the error of a refused move onto an existing destination, as the host's own rename
// shows it: "[Errno 17] File exists: 'source' -> 'destination'".
void raise_file_exists(handle source, handle destination);

// Raises `type` with the message `before` + repr(value) + `after`.
void raise_showing(PyObject *type, const char *before, handle value, const char *after);

}  // namespace host
