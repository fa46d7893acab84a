// The progress line: "{}/{} {}" of the entry's position, the entry count and the file made.
#include "driver/job.h"
#include "host/calls.h"
#include "host/print.h"
#include "runtime/state.h"

namespace driver {

bool print_progress(const job &run, int line) {
    const runtime::module_state &s = runtime::state();
    const runtime::prepared_names &n = s.names;
    host::object format = host::attribute(n.progress_format, n.format);
    if (!format) return runtime::failed_at(line);
    host::object i = run.scope.lookup(n.i);
    if (!i) return runtime::failed_at(line);
    host::object position = host::steal_reference(PyNumber_Add(i.ptr(), s.one.ptr()));
    if (!position) return runtime::failed_at(line);
    host::object num = run.scope.lookup(n.num);
    if (!num) return runtime::failed_at(line);
    host::object out_name = run.scope.lookup(n.out_name);
    if (!out_name) return runtime::failed_at(line);
    // The text is complete before the stream is fetched: a missing standard output is
    // noticed only after the formatting.
    host::object text = host::call(format, {position, num, out_name});
    if (!text || !host::print_line(text, n.softspace)) return runtime::failed_at(line);
    return true;
}

}  // namespace driver
