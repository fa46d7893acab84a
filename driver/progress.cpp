// The progress line "{}/{} {}" of the entry's position, the entry count and the file made, and the reporters that take it.
#include "driver/progress.h"

#include "driver/command_module.h"
#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/display.h"
#include "host/numbers.h"
#include "host/python2_statements.h"

namespace driver {

namespace {

using host::handle;
using host::object;

// The host's print statement: the line on standard output, as the module's run prints it.
class printed_lines : public progress_reporter {
public:
    bool copy_made(handle text, handle, int, bool) override {
        return host::print_line(text, names().softspace);
    }
};

// --progress none: nothing shown.
class no_progress : public progress_reporter {
public:
    bool copy_made(handle, handle, int, bool) override { return true; }
};

// --progress bar: the command's `_swivel_command.progress.Meter`, made at the start.
class progress_bar : public progress_reporter {
public:
    bool start(const job &run) override {
        object num = run.scope.lookup(names().num);
        if (!num) return false;
        meter_ = call_command_module("progress", "meter", {num});
        return static_cast<bool>(meter_);
    }
    bool copy_made(handle text, handle, int, bool) override {
        return call("copied", {text});
    }
    // Through the meter, so that the line stands on its own beside the bar.
    bool message(handle text) override {
        if (!meter_) return progress_reporter::message(text);
        return call("message", {text});
    }
    bool entry_finished(bool skipped) override {
        return call(skipped ? "entry_skipped" : "entry_done", {});
    }
    bool finish(bool succeeded) override {
        if (!succeeded) {
            host::error_scope kept;
            if (!call("close", {})) PyErr_Clear();
            return false;
        }
        if (!call("close", {})) return false;
        meter_.reset();
        return true;
    }

private:
    // meter.<method>(*arguments); nothing before the meter is made or once it is closed.
    bool call(const char *method, std::initializer_list<handle> arguments) {
        if (!meter_) return true;
        object function = host::steal_reference(PyObject_GetAttrString(meter_.ptr(), method));
        return function && host::call(function, arguments);
    }

    object meter_;
};

}  // namespace

std::unique_ptr<progress_reporter> chosen_reporter(const job &run) {
    if (run.options.progress == progress_mode::bar) return std::make_unique<progress_bar>();
    if (run.options.progress == progress_mode::none) return std::make_unique<no_progress>();
    return std::make_unique<printed_lines>();
}

worker_lines::worker_lines(handle line_type)
    : line_type_(host::borrow_reference(line_type.ptr())) {}

bool worker_lines::copy_made(handle text, handle out_name, int line, bool hand_over) {
    if (!lines_ && !(lines_ = host::steal_reference(PyList_New(0)))) return false;
    object number = host::make_integer(line);
    if (!number) return false;
    object entry = host::call(
        line_type_, {number, text, out_name, hand_over ? Py_True : Py_False, Py_None});
    return entry && PyList_Append(lines_.ptr(), entry.ptr()) == 0;
}

object worker_lines::take_lines() {
    object taken = lines_ ? lines_ : host::steal_reference(PyList_New(0));
    lines_.reset();
    return taken;
}

bool print_progress(const job &run, int line, bool hand_over) {
    const driver_names &n = names();
    object i = run.scope.lookup(n.i);
    if (!i) return false;
    object position = host::steal_reference(PyNumber_Add(i.ptr(), n.one.ptr()));
    if (!position) return false;
    object num = run.scope.lookup(n.num);
    if (!num) return false;
    object out_name = run.scope.lookup(n.out_name);
    if (!out_name) return false;
    // The text is complete before the stream is fetched: a missing standard output is
    // noticed only after the formatting.
    object text = formatted(n.progress_format, {position, num, out_name});
    if (!text) return false;
    return run.progress->copy_made(text, out_name, line, hand_over);
}

bool entry_finished(job &run, handle position, handle in_file, handle reason) {
    return run.features.entry_finished(run, position, in_file, reason) &&
           run.progress->entry_finished(static_cast<bool>(reason));
}

bool start_progress(job &run) { return run.progress->start(run); }

bool finish_run(job &run, bool succeeded) {
    const bool closed = run.progress->finish(succeeded);
    if (!succeeded || !closed) return false;
    return run.features.finish(run);
}

}  // namespace driver
