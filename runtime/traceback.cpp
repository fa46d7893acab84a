// Traceback entries: the one record that a failing step adds to the pending exception.
#include "runtime/traceback.h"

#include "host/code.h"

#include <cstring>
#include <vector>

namespace runtime {

namespace {

// One code object per place, made on the first failure there and kept, so that repeated
// failures (a caller retrying bad input in a loop) do not rebuild it every time.
struct location {
    const char *function_name;
    int line;
    host::object code;
};

host::object location_code(const char *function_name, int line) {
    // Never destroyed, like the module state: a destructor run by the C library's exit
    // handlers would release the code objects after the host is finalized, and 3.12's code
    // deallocation reads interpreter state that is gone by then.
    static std::vector<location> &known = *new std::vector<location>();
    for (const location &entry : known) {
        if (entry.line == line && std::strcmp(entry.function_name, function_name) == 0) {
            return entry.code;
        }
    }
    host::object code = host::make_location_code(source_file, function_name, line);
    if (code) {
        known.push_back({function_name, line, code});
    }
    return code;
}

}  // namespace

void record_failure(const char *function_name, int line, host::handle globals) {
    if (!PyErr_Occurred()) {
        return;
    }
    host::object code;
    {
        // The code object must be made with no exception pending.
        host::error_scope pending;
        code = location_code(function_name, line);
    }
    if (code) {
        host::append_traceback_entry(code, globals);
    }
}

}  // namespace runtime
