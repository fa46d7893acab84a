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
#include <unistd.h>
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

// 1 when the file or object at `path` exists, 0 when not, -1 with the exception set.
int exists_at(const job &run, handle path) {
    object found;
    if (is_url(path)) {
        found = call_store("exists", {path});
    } else {
        object lexists = run.path_function(names().lexists);
        if (!lexists) return -1;
        found = host::call(lexists, {path});
    }
    if (!found) return -1;
    return host::truth(found);
}

// The stem and the extension of a listing's entry in `parts`, as the name split of the file
// loop gives them.
bool split_entry(const job &run, handle entry, object (&parts)[2]) {
    object splitext = run.path_function(names().splitext);
    if (!splitext) return false;
    object split = host::call(splitext, {entry});
    return split && host::unpack_exactly(split, parts, 2);
}

// The positions that a resume cannot judge by the files that exist: the entries of a stem
// that another entry shares, whose copies have the same names (with an output directory the
// last one's win, and the files cannot tell whose they hold; in place the later ones are
// refused); and, in place, the entries whose hand-over name is itself an input of the
// listing, which may lie there without the hand-over having happened.
object forced_positions(const job &run, handle entries, bool in_place) {
    const Py_ssize_t count = PyList_GET_SIZE(entries.ptr());
    object inputs = host::steal_reference(PySet_New(entries.ptr()));
    object stems = host::steal_reference(PyDict_New());  // stem -> how many entries
    object forced = host::steal_reference(PySet_New(nullptr));
    if (!inputs || !stems || !forced) return {};
    std::vector<object> stem_list;
    for (Py_ssize_t k = 0; k < count; ++k) {
        object parts[2];
        if (!split_entry(run, PyList_GET_ITEM(entries.ptr(), k), parts)) return {};
        object &stem = parts[0];
        if (in_place) {
            object destination = hand_over_name_of(run, stem, parts[1]);
            if (!destination) return {};
            int taken = PySet_Contains(inputs.ptr(), destination.ptr());
            object position = host::make_index(k);
            if (taken < 0 || !position ||
                (taken && PySet_Add(forced.ptr(), position.ptr()) < 0)) {
                return {};
            }
        }
        PyObject *seen = host::find_in_dict(stems, stem);  // borrowed
        if (seen == nullptr && PyErr_Occurred()) return {};
        object total = host::make_index(seen == nullptr ? 1 : PyNumber_AsSsize_t(seen, nullptr) + 1);
        if (!total || PyDict_SetItem(stems.ptr(), stem.ptr(), total.ptr()) < 0) return {};
        stem_list.push_back(stem);
    }
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject *seen = host::find_in_dict(stems, stem_list[k]);
        if (seen == nullptr) return {};
        if (PyNumber_AsSsize_t(seen, nullptr) > 1) {
            object position = host::make_index(k);
            if (!position || PySet_Add(forced.ptr(), position.ptr()) < 0) return {};
        }
    }
    return host::steal_reference(PyFrozenSet_New(forced.ptr()));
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
    object masks = host::attribute(run.settings, n.masks);
    if (!masks) return false;
    o.masks = masks.ptr() != Py_None;
    object progress = host::attribute(run.settings, n.progress);
    if (!progress) return false;
    int lines = host::names_equal(progress, n.lines_mode);
    if (lines < 0) return false;
    o.quiet = !lines;
    if (o.resume) {
        run.resume_forced = host::steal_reference(
            PyObject_GetAttrString(run.settings.ptr(), "resume_forced"));
        if (!run.resume_forced) return false;
    }
    return true;
}

bool recall_listing(job &run) {
    const driver_names &n = names();
    object in_dir = run.scope.lookup(n.in_dir);
    object out_dir = in_dir ? run.scope.lookup(n.out_dir) : object();
    object step = out_dir ? run.scope.lookup(n.interval_angle) : object();
    if (!step) return false;
    // The refusal is the run's own, at its listing: the record's code is no part of it.
    object recalled = call_command_step("journal", "recall", {run.settings, in_dir, out_dir, step});
    if (!recalled) return false;
    object entries = host::steal_reference(PySequence_List(recalled.ptr()));
    if (!entries) return false;
    run.recalled_names = entries;
    int in_place = run.compare_names(n.in_dir, n.out_dir, Py_EQ);
    if (in_place < 0) return false;
    run.resume_forced = forced_positions(run, entries, in_place > 0);
    return run.resume_forced &&
           PyObject_SetAttrString(run.settings.ptr(), "resume_forced", run.resume_forced.ptr()) == 0;
}

bool record_run(job &run) {
    if (!run.settings) return true;
    const driver_names &n = names();
    object in_dir = run.scope.lookup(n.in_dir);
    object out_dir = in_dir ? run.scope.lookup(n.out_dir) : object();
    object step = out_dir ? run.scope.lookup(n.interval_angle) : object();
    object entries = step ? run.scope.lookup(n.names) : object();
    if (!entries) return false;
    // A refusal (a folder holding a recorded run's copies) is the run's own, at its listing.
    return static_cast<bool>(
        call_command_step("journal", "record", {run.settings, in_dir, out_dir, step, entries}));
}

int resumed_state(const job &run) {
    const driver_names &n = names();
    object name = run.scope.lookup(n.name);
    if (!name) return -1;
    int in_place = run.compare_names(n.in_dir, n.out_dir, Py_EQ);
    if (in_place < 0) return -1;
    if (in_place) {
        // An input leaves its name only by its own hand-over; while it lies there, its
        // hand-over's name comes only from that hand-over (the sweep in place starts above 0
        // degrees), unless the position is forced.
        object in_file = run.scope.lookup(n.in_file);
        if (!in_file) return -1;
        int present = exists_at(run, in_file);
        if (present < 0) return -1;
        if (present) {
            int forced = PySet_Contains(run.resume_forced.ptr(), run.position.ptr());
            if (forced != 0) return forced < 0 ? -1 : resume_whole;
        }
        object handed = hand_over_name(run, name);
        object path = handed ? joined(run, n.out_dir, handed) : object();
        if (!path) return -1;
        int moved = exists_at(run, path);
        if (moved <= 0) return moved < 0 ? -1 : resume_whole;
        // Both names on a store: a hand-over cut between its copy and its removal. The entry
        // runs whole, so that its own hand-over finishes the cut one (or refuses, naming both,
        // where the bytes differ) instead of leaving the input beside its copy.
        if (present && is_url(in_file)) return resume_whole;
    } else {
        int forced = PySet_Contains(run.resume_forced.ptr(), run.position.ptr());
        if (forced != 0) return forced < 0 ? -1 : resume_whole;
    }
    object out_names = copy_names(run, name, in_place > 0);
    if (!out_names) return -1;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(out_names.ptr()); ++k) {
        object path = joined(run, n.out_dir, PyList_GET_ITEM(out_names.ptr(), k));
        if (!path) return -1;
        int made = exists_at(run, path);
        if (made < 0) return -1;
        // A copy is missing: every copy is made again, so that none is another run's.
        if (!made) return in_place ? resume_sweep : resume_whole;
    }
    if (!run.options.masks) return resume_done;
    // Done only once every mask copy exists too, the hand-over's among them.
    object folder = mask_output_folder(run);
    object mask_names = folder ? mask_copy_names(run, name, in_place > 0) : object();
    object join = mask_names ? run.path_function(n.join) : object();
    if (!join) return -1;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(mask_names.ptr()); ++k) {
        object path = host::call(join, {folder, PyList_GET_ITEM(mask_names.ptr(), k)});
        if (!path) return -1;
        int made = exists_at(run, path);
        if (made < 0) return -1;
        if (!made) return in_place ? resume_sweep : resume_whole;
    }
    return resume_done;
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

void note_no_image(const job &run) {
    // A hint for the person at a terminal; what a script reads on a pipe stays the run's
    // own exception alone, in every mode alike.
    if (!::isatty(STDERR_FILENO)) return;
    host::error_scope kept;
    object img = run.scope.lookup(names().img);
    object in_file = img && img.ptr() == Py_None ? run.scope.lookup(names().in_file) : object();
    static const char hint[] = "swivel: no image could be read from {!r}; --skip-unreadable "
                               "passes over such files and goes on\n";
    object format = in_file ? host::make_text(hint, sizeof hint - 1) : object();
    object text = format ? formatted(format, {in_file}) : object();
    if (!text || !write_message(run, text)) PyErr_Clear();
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
    if (run.settings && !run.options.dry_run) {
        object in_dir = run.scope.lookup(names().in_dir);
        object out_dir = in_dir ? run.scope.lookup(names().out_dir) : object();
        if (!out_dir ||
            !call_command_module("journal", "finished", {run.settings, in_dir, out_dir})) {
            return false;
        }
    }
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
