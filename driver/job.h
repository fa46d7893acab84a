// What the batch run shares between its stretches: the namespace, its settings, its features, the inputs it protects, where progress goes; and the format and the join every statement uses.
#pragma once

#include "driver/entry.h"
#include "driver/entry_check.h"
#include "driver/feature.h"
#include "driver/folder_lock.h"
#include "driver/names.h"
#include "driver/reporter.h"
#include "driver/whole_files.h"
#include "host/calls.h"
#include "host/namespace.h"

#include <initializer_list>
#include <memory>

// The rule for source lines in driver/: a function that stands for one statement of the batch
// (or for a step of one) returns false with the exception set and records nothing; the
// function that runs the statements in their order records the statement's line
// (runtime::failed_at) once, where it calls it: set_up, run_file_loop, run_entry and its
// prepare_entry, check_entry_at, run_angle_sweep, check_before_writing and its checks of one
// entry, and run_distributed with its applying of the workers' results.

namespace driver {

// How the run shows its progress (`--progress`); lines for a run without the command.
enum class progress_mode { lines, bar, none };

// The data-set options of the run's settings, read once per job; all false for a run
// without the command.
struct run_options {
    bool recursive = false;        // -r: the listing is a tree
    bool skip_unreadable = false;  // an entry the reader or the entry checks refuse is skipped
    bool dry_run = false;          // the plan printed, nothing written
    bool resume = false;           // the interrupted run of these arguments finished
    progress_mode progress = progress_mode::lines;
};

// The state of one run; an entry's own state is its entry_state (driver/entry.h), made for
// each entry.
struct job {
    // The module namespace under the namespace rule: every name of the run lives there.
    host::name_scope scope;

    // The run's `_swivel_command.settings.Settings`, as the command read them; empty for a
    // run without the command (the module imported under the name "__main__").
    host::object settings;

    // The entries of the listing, each mapped to its position, when the output directory is
    // the input directory (by its real path, whatever the strings): the sweep never writes
    // over one that is still unread. Empty when the directories differ, and in a worker,
    // whose command checked every output name against them before anything was written and
    // holds back an entry that writes over an earlier one until that one is complete.
    host::object protected_names;

    run_options options;

    // `Settings.rotate_keywords`, read once by read_options: None for rotate_image's copies
    // (and for a run without the command); empty until read.
    host::object rotate_keywords;

    // The run's features, registered by read_options (driver/features.cpp).
    feature_list features;

    // Where the progress lines go; chosen by read_options, a worker's own in a worker.
    std::unique_ptr<progress_reporter> progress;

    // A `-r` run's folders under the input directory (paths relative to it), for the output
    // directory to mirror; empty otherwise and in a worker.
    host::object folders;

    // Where the set-up takes the lock of a folder it works on in place; null in a worker,
    // whose command holds it.
    folder_lock *lock = nullptr;

    // Whether the set-up made the output directory: a run refused before its first copy
    // removes it again (discard_output_directory), leaving nothing behind.
    bool made_output_directory = false;

    // The kinds of the input directory's entries as listed, during the walk over the listing
    // before a parallel run; null otherwise.
    const listed_kinds *listed = nullptr;

    // Where this job's copies are written before they are put in place.
    mutable partial_folders partials;

    // os.path.<function>, `os` looked up and `path` fetched anew.
    host::object path_function(host::handle function_name) const;

    // The truth of `left <op> right`, both names looked up in that order: 1, 0, or -1 with
    // the exception set.
    int compare_names(host::handle left, host::handle right, int op) const;
};

// A job over the module namespace of the module state.
job module_job();

// format_text.format(*values), for the texts of runtime/state.h.
host::object formatted(host::handle format_text, std::initializer_list<host::handle> values);

// os.path.join(directory, file): the one join of the batch's paths. In the statement's order
// of evaluation: `os`, `path` and `join` fetched anew, the directory looked up under
// `directory_name`, then `file_part()` (a new reference, or empty with the exception set).
template <typename FilePart>
host::object joined_with(const job &run, host::handle directory_name, FilePart file_part) {
    host::object join = run.path_function(names().join);
    if (!join) return {};
    host::object directory = run.scope.lookup(directory_name);
    if (!directory) return {};
    host::object file = file_part();
    if (!file) return {};
    return host::call(join, {directory, file});
}

// The join with a file name already at hand.
inline host::object joined(const job &run, host::handle directory_name, host::handle file_name) {
    return joined_with(run, directory_name,
                       [&] { return host::borrow_reference(file_name.ptr()); });
}

}  // namespace driver
