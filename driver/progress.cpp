// The progress line: "{}/{} {}" of the entry's position, the entry count and the file made.
#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/numbers.h"
#include "host/python2_statements.h"

namespace driver {

namespace {

// In a worker the line goes to the command, which prints it with `line` as its statement.
bool hand_to_sink(const job &run, host::handle text, host::handle out_name, int line,
                  bool hand_over) {
    host::object number = host::make_integer(line);
    if (!number) return false;
    host::object entry = host::call(
        run.line_type, {number, text, out_name, hand_over ? Py_True : Py_False, Py_None});
    return entry && PyList_Append(run.progress_sink.ptr(), entry.ptr()) == 0;
}

}  // namespace

bool print_progress(const job &run, int line, bool hand_over) {
    const driver_names &n = names();
    host::object i = run.scope.lookup(n.i);
    if (!i) return false;
    host::object position = host::steal_reference(PyNumber_Add(i.ptr(), n.one.ptr()));
    if (!position) return false;
    host::object num = run.scope.lookup(n.num);
    if (!num) return false;
    host::object out_name = run.scope.lookup(n.out_name);
    if (!out_name) return false;
    // The text is complete before the stream is fetched: a missing standard output is
    // noticed only after the formatting.
    host::object text = formatted(n.progress_format, {position, num, out_name});
    if (!text) return false;
    if (run.progress_sink) return hand_to_sink(run, text, out_name, line, hand_over);
    if (run.options.quiet) return count_copies(run, text);
    return host::print_line(text, n.softspace);
}

}  // namespace driver
