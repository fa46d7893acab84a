// The parallel modes' file loop: the entries handed to workers, their results applied in listing order.
#include "driver/distributed.h"

#include "driver/main_program.h"
#include "host/calls.h"
#include "host/numbers.h"
#include "host/print.h"
#include "host/strings.h"
#include "host/unpack.h"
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

// The exception that ends the command's run with a failure a worker rendered: its one
// argument is the text. Made at the first such failure, with no exception pending; never
// destroyed, like the module state.
object &reported_failure_type() {
    static object *type = new object();
    return *type;
}

bool report_failure(handle text) {
    object &type = reported_failure_type();
    if (!type) {
        type = host::steal_reference(PyErr_NewException(
            const_cast<char *>("swivel.ReportedFailure"), PyExc_Exception, nullptr));
        if (!type) return false;
    }
    PyErr_SetObject(type.ptr(), text.ptr());
    return false;
}

// The plan a distributor receives: the set-up's values, read from the namespace, and for
// each entry the earlier entries that must be complete before it is written.
object make_plan(const job &run, handle waits) {
    const runtime::prepared_names &n = runtime::state().names;
    object plan = host::steal_reference(PyDict_New());
    if (!plan) return {};
    for (handle name : {n.in_dir, n.out_dir, n.interval_angle, n.num, n.names}) {
        object value = run.scope.lookup(name);
        if (!value || PyDict_SetItem(plan.ptr(), name.ptr(), value.ptr()) < 0) return {};
    }
    object waits_name = host::intern_name("waits");
    if (!waits_name || PyDict_SetItem(plan.ptr(), waits_name.ptr(), waits.ptr()) < 0) return {};
    return plan;
}

// The bytes of a copy that a worker made away from the output directory, written there.
bool write_bytes(handle out_file, handle payload) {
    object path = host::file_system_path(out_file);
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
        // A partial file would look like a copy.
        if (!written) ::unlink(file_name);
    }
    if (!written) raise_write_failure(out_file);
    return written;
}

// os.path.join(directory, name), `directory` looked up.
object joined(const job &run, handle directory_name, handle name) {
    object join = run.path_function(runtime::state().names.join);
    if (!join) return {};
    object directory = run.scope.lookup(directory_name);
    if (!directory) return {};
    return host::call(join, {directory, name});
}

// Consecutive progress lines of one statement, printed as one: the print statement's soft
// space matters only before the first, and a failing write fails that statement alike.
struct pending_lines {
    object texts;  // list of texts, or empty
    int statement = 0;

    bool print() {
        if (!texts) return true;
        const runtime::prepared_names &n = runtime::state().names;
        object text;
        if (PyList_GET_SIZE(texts.ptr()) == 1) {
            text = host::borrow_reference(PyList_GET_ITEM(texts.ptr(), 0));
        } else {
            object separator = host::make_text("\n", 1);
            if (!separator) return failed_at(statement);
            object join = host::attribute(separator, n.join);
            if (!join) return failed_at(statement);
            text = host::call(join, {texts});
            if (!text) return failed_at(statement);
        }
        texts.reset();
        if (!host::print_line(text, n.softspace)) return failed_at(statement);
        return true;
    }

    bool add(handle text, int printed_at) {
        if (texts && printed_at != statement && !print()) return false;
        if (!texts) {
            texts = host::steal_reference(PyList_New(0));
            if (!texts) return failed_at(printed_at);
            statement = printed_at;
        }
        if (PyList_Append(texts.ptr(), text.ptr()) < 0) return failed_at(printed_at);
        return true;
    }
};

// What a worker left to the command for a progress line: the hand-over, or the bytes of a
// copy that it made away from the output directory; done before the line is printed.
bool apply_payload(const job &run, handle entry, handle out_name, handle payload, int printed_at) {
    const runtime::prepared_names &n = runtime::state().names;
    if (printed_at == line::hand_over_progress) {
        object in_file = joined(run, n.in_dir, entry);
        if (!in_file) return failed_at(line::input_path);
        object out_file = joined(run, n.out_dir, out_name);
        if (!out_file) return failed_at(line::hand_over_path);
        if (!move_input(run, in_file, out_file)) return failed_at(line::hand_over);
        return true;
    }
    object out_file = joined(run, n.out_dir, out_name);
    if (!out_file) return failed_at(line::sweep_output_path);
    if (!write_bytes(out_file, payload)) return failed_at(line::sweep_write);
    return true;
}

// One entry's result, (position, lines, ending), each line (statement, text, out_name,
// payload): the lines applied and printed in order, then the ending, if any. Nothing is
// flushed, as in the one-process run: the stream's own buffering decides when lines appear.
bool apply_result(const job &run, handle entries, handle result) {
    object fields[3];
    if (!host::unpack_exactly(result, fields, 3)) return failed_at(line::file_range);
    object lines = host::steal_reference(PySequence_Fast(fields[1].ptr(), "lines"));
    if (!lines) return failed_at(line::file_range);
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(lines.ptr());
    object entry;
    pending_lines pending;
    for (Py_ssize_t k = 0; k < count; ++k) {
        object line_fields[4];
        if (!host::unpack_exactly(PySequence_Fast_GET_ITEM(lines.ptr(), k), line_fields, 4)) {
            return failed_at(line::file_range);
        }
        long statement = 0;
        if (!host::integer_value(line_fields[0], statement)) return failed_at(line::file_range);
        const int printed_at = static_cast<int>(statement);
        if (line_fields[3].ptr() != Py_None) {
            if (!pending.print()) return false;
            if (!entry && !(entry = host::item(entries, fields[0]))) {
                return failed_at(line::file_range);
            }
            if (!apply_payload(run, entry, line_fields[2], line_fields[3], printed_at)) {
                return false;
            }
        }
        if (!pending.add(line_fields[1], printed_at)) return false;
    }
    if (!pending.print()) return false;
    if (fields[2].ptr() != Py_None) {
        failed_at(line::file_range);
        return report_failure(fields[2]);
    }
    return true;
}

}  // namespace

bool run_distributed(job &run, handle distributor) {
    object waits = check_before_writing(run);
    if (!waits) return false;
    object entries = run.scope.lookup(runtime::state().names.names);
    if (!entries) return failed_at(line::file_range);
    object plan = make_plan(run, waits);
    if (!plan) return failed_at(line::file_range);
    object run_name = host::intern_name("run");
    if (!run_name) return failed_at(line::file_range);
    object results;
    {
        object start = host::attribute(distributor, run_name);
        if (!start) return failed_at(line::file_range);
        object iterable = host::call(start, {plan});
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
        if (!apply_result(run, entries, result)) return false;
    }
}

bool take_reported_failure(object &text) {
    // Never made when no worker's failure was reported; nothing is made here, where another
    // exception may be pending.
    object type = reported_failure_type();
    if (!type || !PyErr_ExceptionMatches(type.ptr())) return false;
    PyObject *kind = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&kind, &value, &traceback);
    PyErr_NormalizeException(&kind, &value, &traceback);
    object owned_value = host::steal_reference(value);
    Py_XDECREF(kind);
    Py_XDECREF(traceback);
    object arguments = host::steal_reference(PyObject_GetAttrString(owned_value.ptr(), "args"));
    if (!arguments || !PyTuple_Check(arguments.ptr()) || PyTuple_GET_SIZE(arguments.ptr()) != 1) {
        PyErr_Clear();
        return false;
    }
    text = host::borrow_reference(PyTuple_GET_ITEM(arguments.ptr(), 0));
    return true;
}

}  // namespace driver
