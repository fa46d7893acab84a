// Data sets: the options of a run with its features and its progress, a tree's listing and its mirrored folders, the ends of entries and of the run.
#include "driver/job.h"
#include "driver/features.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/display.h"
#include "host/imports.h"
#include "host/numbers.h"
#include "host/python2_statements.h"
#include "host/strings.h"

#include <string>
#include <vector>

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

}  // namespace

bool read_options(job &run) {
    run.options = run_options();
    if (run.settings) {
        const driver_names &n = names();
        run_options &o = run.options;
        if (!read_flag(run.settings, n.recursive, o.recursive) ||
            !read_flag(run.settings, n.skip_unreadable, o.skip_unreadable) ||
            !read_flag(run.settings, n.dry_run, o.dry_run) ||
            !read_flag(run.settings, n.resume, o.resume)) {
            return false;
        }
        object masks = host::attribute(run.settings, n.masks);
        if (!masks) return false;
        o.masks = masks.ptr() != Py_None;
        object shards = host::attribute(run.settings, n.shards);
        if (!shards) return false;
        o.shards = shards.ptr() != Py_None;
        object progress = host::attribute(run.settings, n.progress);
        if (!progress) return false;
        int lines = host::names_equal(progress, n.lines_mode);
        int bar = lines == 0 ? host::names_equal(progress, n.bar_mode) : 0;
        if (lines < 0 || bar < 0) return false;
        o.progress = lines ? progress_mode::lines : bar ? progress_mode::bar : progress_mode::none;
    }
    run.progress = chosen_reporter(run);
    return register_features(run);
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

object call_command_step(const char *module_name, const char *function_name,
                         std::initializer_list<handle> arguments) {
    object done = call_command_module(module_name, function_name, arguments);
    if (!done) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        Py_XDECREF(traceback);
        PyErr_Restore(type, value, nullptr);
    }
    return done;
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
