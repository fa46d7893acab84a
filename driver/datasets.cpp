// Data sets: the options of a run, a tree's listing and its mirrored folders, skipped entries, the meter and the closing counts.
#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/display.h"
#include "host/imports.h"
#include "host/numbers.h"
#include "host/python2_statements.h"
#include "host/strings.h"

#include <string>

namespace driver {

namespace {

using host::handle;
using host::object;

// settings.<name>'s truth into `flag`.
bool read_flag(handle settings, handle name, bool &flag) {
    object value = host::attribute(settings, name);
    if (!value) return false;
    int truth = host::truth(value);
    if (truth < 0) return false;
    flag = truth > 0;
    return true;
}

// A whole line on standard error, through the meter where a bar is drawn so that the line
// stands on its own.
bool write_message(const job &run, handle text) {
    if (run.meter) {
        object message = host::attribute(run.meter, host::intern_name("message"));
        return message && host::call(message, {text});
    }
    host::write_to_standard_error(text);
    return true;
}

bool call_meter(const job &run, const char *method, std::initializer_list<handle> arguments) {
    if (!run.meter) return true;
    object function = host::steal_reference(PyObject_GetAttrString(run.meter.ptr(), method));
    return function && host::call(function, arguments);
}

}  // namespace

bool read_options(job &run) {
    run.options = run_options();
    if (!run.settings) return true;
    const driver_names &n = names();
    run_options &o = run.options;
    if (!read_flag(run.settings, n.recursive, o.recursive) ||
        !read_flag(run.settings, n.skip_unreadable, o.skip_unreadable) ||
        !read_flag(run.settings, n.dry_run, o.dry_run) ||
        !read_flag(run.settings, n.resume, o.resume)) {
        return false;
    }
    object progress = host::attribute(run.settings, n.progress);
    if (!progress) return false;
    int lines = host::names_equal(progress, n.lines_mode);
    if (lines < 0) return false;
    o.quiet = !lines;
    return true;
}

object call_command_module(const char *module_name, const char *function_name,
                           std::initializer_list<handle> arguments) {
    const std::string qualified = std::string("_swivel_command.") + module_name;
    object module = host::import_top_level(qualified.c_str());
    if (!module) return {};
    object function = host::steal_reference(PyObject_GetAttrString(module.ptr(), function_name));
    if (!function) return {};
    return host::call(function, arguments);
}

object list_tree(job &run) {
    object in_dir = run.scope.lookup(names().in_dir);
    if (!in_dir) return {};
    object tree = call_command_module("datasets", "list_tree", {in_dir});
    if (!tree) return {};
    object parts[2];
    if (!host::unpack_exactly(tree, parts, 2)) return {};
    run.folders = parts[1];
    return parts[0];
}

bool make_mirrored_folders(const job &run) {
    if (!run.folders) return true;
    object out_dir = run.scope.lookup(names().out_dir);
    return out_dir &&
           call_command_module("datasets", "make_folders", {out_dir, run.folders});
}

bool count_entry(job &run, handle in_file, handle reason) {
    if (reason) {
        ++run.skipped_count;
        object text = formatted(names().skip_format, {in_file, reason});
        if (!text || !write_message(run, text)) return false;
        return call_meter(run, "entry_skipped", {});
    }
    ++run.done_count;
    return call_meter(run, "entry_done", {});
}

bool count_copies(const job &run, handle text) { return call_meter(run, "copied", {text}); }

bool start_meter(job &run) {
    if (!run.settings) return true;
    object progress = host::attribute(run.settings, names().progress);
    if (!progress) return false;
    int bar = host::names_equal(progress, names().bar_mode);
    if (bar <= 0) return bar == 0;
    object num = run.scope.lookup(names().num);
    if (!num) return false;
    run.meter = call_command_module("progress", "meter", {num});
    return static_cast<bool>(run.meter);
}

bool finish_run(job &run, bool succeeded) {
    if (!succeeded) {
        host::error_scope kept;
        if (!call_meter(run, "close", {})) PyErr_Clear();
        return false;
    }
    if (!call_meter(run, "close", {})) return false;
    run.meter.reset();
    if (!run.options.skip_unreadable) return true;
    object done = host::make_index(run.done_count);
    if (!done) return false;
    object skipped = host::make_index(run.skipped_count);
    if (!skipped) return false;
    object text = formatted(names().counts_format, {done, skipped});
    if (!text) return false;
    host::write_to_standard_error(text);
    return true;
}

}  // namespace driver
