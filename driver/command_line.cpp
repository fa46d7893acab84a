// Command line and job set-up: directories, angle step, the output directory and the listing.
#include "driver/command_line.h"

#include "driver/command_module.h"
#include "driver/copy_names.h"
#include "driver/datasets.h"
#include "driver/job.h"
#include "driver/names.h"
#include "driver/store.h"
#include "driver/whole_files.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/numbers.h"
#include "host/strings.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"

#include <cerrno>

namespace driver {

namespace {

using host::handle;
using host::object;
using runtime::failed_at;
namespace line = runtime::source_line;

// sys.argv[index], `sys` looked up and `argv` fetched anew (IndexError when too short).
object argument(const job &run, Py_ssize_t index) {
    const driver_names &n = names();
    object argv = run.scope.attribute_of(n.sys, n.argv);
    if (!argv) return {};
    return host::item_at(argv, index);
}

// int(sys.argv[index]) stored as `interval_angle`. A step of zero or below would never reach
// the full turn, so it is refused here, before any directory is made.
bool angle_step(const job &run, Py_ssize_t index) {
    object text = argument(run, index);
    if (!text) return false;
    object step = host::to_integer(text);
    if (!step) return false;
    int positive = PyObject_RichCompareBool(step.ptr(), names().zero.ptr(), Py_GT);
    if (positive < 0) return false;
    if (!positive) {
        host::raise_showing(PyExc_ValueError,
                            "the angle step must be a whole number of degrees above 0, not ", step,
                            "");
        return false;
    }
    return run.scope.store(names().interval_angle, step);
}

// A mistyped input directory would otherwise be made as the output directory (in place) or
// leave a new, empty output directory behind, and the run would end as a success or after
// making it: a missing one, or one that is no directory, ends the run with the error its
// listing raises, before anything is made.
bool input_directory_exists(const job &run) {
    const driver_names &n = names();
    object in_dir = run.scope.lookup(n.in_dir);
    if (!in_dir) return false;
    // A store's prefix is a directory only while objects lie under it: one that cannot be
    // listed is reported with the store's own reason.
    if (is_url(in_dir)) return static_cast<bool>(call_command_module("store", "require_directory", {in_dir}));
    object isdir = run.path_function(n.isdir);
    if (!isdir) return false;
    object found = run.scope.call_with_names(isdir, {n.in_dir});
    if (!found) return false;
    int present = host::truth(found);
    if (present != 0) return present > 0;
    // Missing, or no directory (a file): the listing raises its own error.
    object listdir = run.scope.attribute_of(n.os, n.listdir);
    if (!listdir) return false;
    object names = run.scope.call_with_names(listdir, {n.in_dir});
    // A directory that appeared in between is listed after all, at its own statement.
    return static_cast<bool>(names);
}

// One run at a time in place on a folder: a second one would take the first one's copies for
// inputs, or find its hand-over's destination taken. Refused before anything is moved.
bool lock_folder(job &run, handle real_folder, handle in_dir) {
    if (run.lock == nullptr) return true;
    object path = host::file_system_path(real_folder);
    if (!path) return false;
    int taken = run.lock->take(host::bytes_characters(path));
    if (taken < 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, in_dir.ptr());
        return false;
    }
    if (taken == 0) {
        object error = host::steal_reference(PyObject_CallFunction(
            PyExc_OSError, "isO", EBUSY,
            "refusing to work in place: another run of swivel is working in this folder",
            in_dir.ptr()));
        if (error) PyErr_SetObject(PyExc_OSError, error.ptr());
        return false;
    }
    return true;
}

// The partial names of the listing: copies that a killed run did not finish, removed by the
// run that holds the folder's lock, since no other run can be writing them.
bool remove_leftovers(const job &run, handle leftovers) {
    if (run.lock == nullptr || !run.lock->held()) return true;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(leftovers.ptr()); ++k) {
        object path = joined(run, names().in_dir, PyList_GET_ITEM(leftovers.ptr(), k));
        if (!path) return false;
        discard_leftover(run, path);
    }
    return true;
}

// A resume with an output directory: the partial names there are a killed run's unfinished
// copies, removed once this run holds the output directory's lock.
bool clear_output_leftovers(job &run, handle real_out, handle out_dir) {
    if (!lock_folder(run, real_out, out_dir)) return false;
    object listdir = run.scope.attribute_of(names().os, names().listdir);
    if (!listdir) return false;
    object listing = host::call(listdir, {out_dir});
    if (!listing) return false;
    object leftovers = host::steal_reference(PyList_New(0));
    if (!leftovers || !without_partial_names(listing, leftovers)) return false;
    if (run.lock == nullptr || !run.lock->held()) return true;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(leftovers.ptr()); ++k) {
        object path = joined(run, names().out_dir, PyList_GET_ITEM(leftovers.ptr(), k));
        if (!path) return false;
        discard_leftover(run, path);
    }
    return true;
}

// The listing's entries, each mapped to its position: the sweep refuses to write over one
// whose turn has not come.
bool protect_listing(job &run) {
    object listing = run.scope.lookup(names().names);
    if (!listing) return false;
    object entries = host::steal_reference(PySequence_Fast(listing.ptr(), "the listing"));
    if (!entries) return false;
    run.protected_names = host::steal_reference(PyDict_New());
    if (!run.protected_names) return false;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(entries.ptr()); ++k) {
        object position = host::make_index(k);
        if (!position || PyDict_SetItem(run.protected_names.ptr(),
                                        PySequence_Fast_GET_ITEM(entries.ptr(), k),
                                        position.ptr()) < 0) {
            return false;
        }
    }
    return true;
}

// When the output directory is the input directory by its real path (for a store, by its
// canonical URL), the listing's entries
// are the inputs that the sweep must not write over.
bool protect_inputs(job &run, handle leftovers) {
    const driver_names &n = names();
    object in_dir = run.scope.lookup(n.in_dir);
    if (!in_dir) return false;
    object out_dir = run.scope.lookup(n.out_dir);
    if (!out_dir) return false;
    if (is_url(in_dir) || is_url(out_dir)) {
        object same = call_command_module("store", "same_location", {in_dir, out_dir});
        if (!same) return false;
        int equal = host::truth(same);
        if (equal < 0) return false;
        return !equal || protect_listing(run);
    }
    object realpath = run.path_function(n.realpath);
    if (!realpath) return false;
    object real_in = run.scope.call_with_names(realpath, {n.in_dir});
    if (!real_in) return false;
    object real_out = run.scope.call_with_names(realpath, {n.out_dir});
    if (!real_out) return false;
    int same = PyObject_RichCompareBool(real_in.ptr(), real_out.ptr(), Py_EQ);
    if (same < 0) return false;
    if (!same) return !run.options.resume || clear_output_leftovers(run, real_out, out_dir);
    // A dry run removes nothing, not even a killed run's partial files.
    return lock_folder(run, real_in, in_dir) &&
           (run.options.dry_run || remove_leftovers(run, leftovers)) && protect_listing(run);
}

// 1 when the output directory exists, 0 when not, -1 with the exception set.
int output_exists(const job &run, handle out_dir) {
    const driver_names &n = names();
    object found;
    if (is_url(out_dir)) {
        found = call_command_module("store", "exists", {out_dir});
    } else {
        object exists = run.path_function(n.exists);
        if (!exists) return -1;
        found = run.scope.call_with_names(exists, {n.out_dir});
    }
    if (!found) return -1;
    return host::truth(found);
}

bool make_output_directory(const job &run, handle out_dir) {
    const driver_names &n = names();
    if (is_url(out_dir)) return static_cast<bool>(call_command_module("store", "make_directory", {out_dir}));
    object makedirs = run.scope.attribute_of(n.os, n.makedirs);
    return makedirs && run.scope.call_with_names(makedirs, {n.out_dir});
}

// The entries of the input directory: os.listdir's order, or the store's; for a `-r` run,
// every file of the tree in the tree's order.
object list_input_directory(job &run) {
    const driver_names &n = names();
    if (run.options.recursive) return list_tree(run);
    object in_dir = run.scope.lookup(n.in_dir);
    if (!in_dir) return {};
    if (is_url(in_dir)) return call_command_module("store", "list_directory", {in_dir});
    object listdir = run.scope.attribute_of(n.os, n.listdir);
    if (!listdir) return {};
    return run.scope.call_with_names(listdir, {n.in_dir});
}

}  // namespace

bool set_up(job &run) {
    const driver_names &n = names();
    const host::name_scope &scope = run.scope;

    object in_dir = argument(run, 1);
    if (!in_dir || !scope.store(n.in_dir, in_dir)) return failed_at(line::input_directory);
    in_dir.reset();

    object same_dir = scope.lookup(n.in_dir);
    if (!same_dir || !scope.store(n.out_dir, same_dir)) {
        return failed_at(line::default_output_directory);
    }
    same_dir.reset();

    Py_ssize_t count;
    {
        object argv = scope.attribute_of(n.sys, n.argv);
        if (!argv) return failed_at(line::argument_count);
        count = PyObject_Length(argv.ptr());
        if (count < 0) return failed_at(line::argument_count);
    }
    int by_step = sweeps_by_step(run);
    if (by_step < 0) return failed_at(line::argument_count);
    if (!by_step) {
        // --angles and --random take the place of STEP: IN_DIR [OUT_DIR], and no step.
        if (count == 3) {
            object out_dir = argument(run, 2);
            if (!out_dir || !scope.store(n.out_dir, out_dir)) {
                return failed_at(line::output_directory_argument);
            }
        }
        if (!scope.store(n.interval_angle, Py_None)) return failed_at(line::angle_step_of_others);
    } else if (count == 4) {
        object out_dir = argument(run, 2);
        if (!out_dir || !scope.store(n.out_dir, out_dir)) {
            return failed_at(line::output_directory_argument);
        }
        if (!angle_step(run, 3)) return failed_at(line::angle_step_of_three);
    } else if (!angle_step(run, 2)) {
        return failed_at(line::angle_step_of_others);
    }

    if (!input_directory_exists(run)) return failed_at(line::listing);
    // The features' refusals of the command line (a resume of other arguments, where the
    // masks' copies would go), before the output directory is made.
    if (!run.features.check_set_up(run)) return failed_at(line::listing);
    {
        object out_dir = scope.lookup(n.out_dir);
        if (!out_dir) return failed_at(line::output_exists_test);
        int present = output_exists(run, out_dir);
        if (present < 0) return failed_at(line::output_exists_test);
        // A dry run makes nothing: its plan names the copies of a directory still to make.
        if (!present && !run.options.dry_run && !make_output_directory(run, out_dir)) {
            return failed_at(line::output_creation);
        }
    }

    {
        object listing = list_input_directory(run);
        if (!listing) return failed_at(line::listing);
        object leftovers = host::steal_reference(PyList_New(0));
        if (!leftovers) return failed_at(line::listing);
        // A killed run's unfinished copies are no inputs.
        object names = without_partial_names(listing, leftovers);
        if (!names || !scope.store(n.names, names)) return failed_at(line::listing);
        // A feature may take another listing (a resume, the interrupted run's own).
        if (!run.features.take_listing(run)) return failed_at(line::listing);
        if (!protect_inputs(run, leftovers)) return failed_at(line::listing);
        // The features' part once the listing is final and its folder locked (every entry's
        // mask found or refused, then the run recorded), before any copy is made.
        if (!run.features.set_up(run)) return failed_at(line::listing);
    }

    object names = scope.lookup(n.names);
    if (!names) return failed_at(line::entry_count);
    Py_ssize_t length = PyObject_Length(names.ptr());
    if (length < 0) return failed_at(line::entry_count);
    object num = host::make_index(length);
    if (!num || !scope.store(n.num, num)) return failed_at(line::entry_count);
    return true;
}

}  // namespace driver
