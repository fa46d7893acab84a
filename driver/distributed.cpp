// The parallel modes' file loop: the entries handed to workers, their results applied in listing order.
#include "driver/distributed.h"

#include "driver/file_loop.h"
#include "driver/job.h"
#include "driver/names.h"
#include "driver/progress.h"
#include "driver/protocol.h"
#include "driver/settings.h"
#include "driver/whole_files.h"
#include "driver/writers.h"
#include "host/calls.h"
#include "host/numbers.h"
#include "host/python2_statements.h"
#include "host/strings.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"

#include <cstdio>
#include <unistd.h>

namespace driver {

namespace {

using host::handle;
using host::object;
using runtime::failed_at;
namespace line = runtime::source_line;
namespace wire = driver::protocol;

// The bytes of a copy that a worker made away from the output directory, written there as an
// unnamed file linked into place, or where that way is closed, under a partial name renamed
// into place once complete.
bool write_bytes(const job &run, handle out_file, handle payload) {
    const int unnamed =
        write_unnamed(out_file, [&](handle) { return host::borrow_reference(payload.ptr()); });
    if (unnamed != 0) return unnamed > 0;
    object partial = partial_file(run, out_file);
    if (!partial) return false;
    object path = host::file_system_path(partial);
    if (!path) return false;
    char *data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(payload.ptr(), &data, &size) < 0) return false;
    const char *file_name = host::bytes_characters(path);
    std::FILE *target = std::fopen(file_name, "wb");
    bool written = target != nullptr;
    if (written) {
        written = std::fwrite(data, 1, static_cast<std::size_t>(size), target) ==
                  static_cast<std::size_t>(size);
        written = std::fclose(target) == 0 && written;
        if (!written) ::unlink(file_name);
    }
    if (!written) {
        raise_write_failure(out_file);
        return false;
    }
    return put_in_place(run, partial, out_file);
}

// What a worker left to the command for a progress line, done before the line is printed:
// the hand-over's move, or the bytes of a copy that it made away from the output directory.
bool apply_payload(const job &run, handle entry, handle line_value) {
    const driver_names &n = names();
    handle out_name = PyTuple_GET_ITEM(line_value.ptr(), wire::line_out_name);
    int hand_over = host::truth(PyTuple_GET_ITEM(line_value.ptr(), wire::line_hand_over));
    if (hand_over < 0) return failed_at(line::file_range);
    if (hand_over) {
        object in_file = joined(run, n.in_dir, entry);
        if (!in_file) return failed_at(line::input_path);
        object out_file = joined(run, n.out_dir, out_name);
        if (!out_file) return failed_at(line::hand_over_path);
        if (!move_input(run, in_file, out_file)) return failed_at(line::hand_over);
        return true;
    }
    object out_file = joined(run, n.out_dir, out_name);
    if (!out_file) return failed_at(line::sweep_output_path);
    if (!write_bytes(run, out_file, PyTuple_GET_ITEM(line_value.ptr(), wire::line_payload))) {
        return failed_at(line::sweep_write);
    }
    return true;
}

// The end of an entry that ran or was skipped, counted; a skip is named by the command's own
// path of the entry, which a worker that was sent the bytes does not know.
bool count_result(job &run, handle entries, handle position, handle result) {
    handle skipped = PyTuple_GET_ITEM(result.ptr(), wire::result_skipped);
    object in_file;
    if (skipped.ptr() != Py_None) {
        object entry = host::item(entries, position);
        if (!entry || !(in_file = joined(run, names().in_dir, entry))) {
            return failed_at(line::input_path);
        }
    }
    if (!entry_finished(run, position, in_file, skipped.ptr() == Py_None ? handle() : skipped)) {
        return failed_at(line::image_read);
    }
    return true;
}

// One entry's `Result`: its lines applied and printed in order, each with the print statement
// of the statement that printed it in the worker, then its ending, if any. The worker merged
// the consecutive lines of one statement. Nothing is flushed, as in the one-process run: the
// stream's own buffering decides when lines appear.
bool apply_result(job &run, batch_call &call, handle entries, handle result) {
    handle position = wire::field(result, wire::result_position, wire::result_fields, "Result");
    if (!position) return failed_at(line::file_range);
    object lines = host::steal_reference(PySequence_Fast(
        PyTuple_GET_ITEM(result.ptr(), wire::result_lines), "the lines of a Result"));
    if (!lines) return failed_at(line::file_range);
    object entry;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(lines.ptr()); ++k) {
        handle line_value = PySequence_Fast_GET_ITEM(lines.ptr(), k);
        handle statement = wire::field(line_value, wire::line_statement, wire::line_fields, "Line");
        long printed_at = 0;
        if (!statement || !host::integer_value(statement, printed_at)) {
            return failed_at(line::file_range);
        }
        if (PyTuple_GET_ITEM(line_value.ptr(), wire::line_payload) != Py_None) {
            if (!entry && !(entry = host::item(entries, position))) {
                return failed_at(line::file_range);
            }
            if (!apply_payload(run, entry, line_value)) return false;
        }
        handle text = PyTuple_GET_ITEM(line_value.ptr(), wire::line_text);
        handle out_name = PyTuple_GET_ITEM(line_value.ptr(), wire::line_out_name);
        int hand_over = host::truth(PyTuple_GET_ITEM(line_value.ptr(), wire::line_hand_over));
        if (hand_over < 0 ||
            !run.progress->copy_made(text, out_name, static_cast<int>(printed_at), hand_over)) {
            return failed_at(static_cast<int>(printed_at));
        }
    }
    handle ending = PyTuple_GET_ITEM(result.ptr(), wire::result_ending);
    if (ending.ptr() == Py_None) return count_result(run, entries, position, result);
    handle text = wire::field(ending, wire::ending_text, wire::ending_fields, "Ending");
    if (!text) return failed_at(line::file_range);
    // The run ends with the worker's own rendering, which the command writes as it is: the
    // exception set here only carries the failure out of the module's run.
    call.worker_failure = host::borrow_reference(text.ptr());
    PyErr_SetObject(PyExc_RuntimeError, text.ptr());
    return failed_at(line::file_range);
}

}  // namespace

namespace {

bool apply_results(job &run, batch_call &call) {
    const driver_names &n = names();
    if (!copy_run_values_to_settings(run, call.settings)) return failed_at(line::file_range);
    object entries = run.scope.lookup(n.names);
    if (!entries) return failed_at(line::file_range);
    object results;
    {
        object start = host::attribute(call.runner, n.run);
        if (!start) return failed_at(line::file_range);
        object iterable = host::call(start, {call.settings, entries, call.waits});
        if (!iterable) return failed_at(line::file_range);
        results = host::steal_reference(PyObject_GetIter(iterable.ptr()));
        if (!results) return failed_at(line::file_range);
    }
    for (;;) {
        object result = host::steal_reference(PyIter_Next(results.ptr()));
        if (!result) {
            if (PyErr_Occurred()) return failed_at(line::file_range);
            return true;
        }
        if (!apply_result(run, call, entries, result)) return false;
    }
}

}  // namespace

bool run_distributed(job &run, batch_call &call) {
    if (!start_progress(run)) return failed_at(line::file_range);
    const bool done = apply_results(run, call);
    if (!finish_run(run, done)) return done ? failed_at(line::file_range) : false;
    return true;
}

}  // namespace driver
