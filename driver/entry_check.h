// The checks an entry passes before it is read: a name the file system can take, a kind a read ends on.
#pragma once

#include "host/object.h"

namespace driver {

struct job;

// The reason why the entry at `in_file` would be refused by the checks before its read, as a
// host string, or None when it would not be; empty with the exception set.
host::object entry_refusal_reason(const job &run);

// Line 58, before the read: refuses the entry at `in_file` when its name is not valid in the
// file-system encoding (OpenCV cannot take such a path) or when it is no regular file or
// directory (a read of a FIFO or a device can block or never end).
bool check_entry(const job &run);

}  // namespace driver
