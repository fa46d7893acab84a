// The host's own display of an exception, as text: what its traceback printer would write.
#pragma once

#include "host/object.h"

namespace host {

// Takes the pending exception and returns the text that the host's default display
// (PyErr_Display, what sys.excepthook does unless replaced) writes for it on standard error:
// "Traceback (most recent call last):", the entries, the exception line. Empty with an
// exception set when the text could not be made, or when the handler of a signal that came
// before, which runs first, raised (a worker's stop); the original exception is then gone.
object render_pending_exception();

// Writes `text` as it stands to the host's standard error and flushes it; failures to write
// are ignored, as the host's own printer ignores them.
void write_to_standard_error(handle text);

}  // namespace host
