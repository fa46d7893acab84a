// Traceback entries: the one record that a failing step adds to the pending exception.
#pragma once

#include "host/object.h"

namespace runtime {

// The source file that every entry of the module names.
inline constexpr const char *source_file = "swivel";

// The function that entries of module-level code name, the batch's statements included.
inline constexpr const char *module_function_name = "init swivel";

// Adds one entry "File "swivel", line `line`, in `function_name`" to the pending exception's
// traceback, with `globals` (borrowed) as the frame's globals. Call it exactly once per
// failure, at the step that knows its line. Does nothing when no exception is pending.
void record_failure(const char *function_name, int line, host::handle globals);

}  // namespace runtime
