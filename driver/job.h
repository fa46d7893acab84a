// What the batch run shares between its stretches: the namespace, the inputs it protects, where progress goes.
#pragma once

#include "host/namespace.h"

#include <initializer_list>

// The rule for source lines in driver/: a function that stands for one statement of the batch
// returns false with the exception set and records nothing; the loop that runs the statements
// records the statement's line (runtime::failed_at) once, where it calls it. The loops
// (set_up, run_entry, run_angle_sweep, check_before_writing) are the only callers of failed_at.

namespace driver {

struct job {
    // The module namespace under the namespace rule: every name of the run lives there.
    host::name_scope scope;

    // The entries of the listing, when the output directory is the input directory (by its
    // real path, whatever the strings): the sweep never writes over one of them. Empty
    // when the directories differ, and in a worker, whose command checked every output name
    // against them before anything was written.
    host::object protected_names;

    // Empty: progress lines are printed. A list: each line is appended to it instead, as the
    // tuple (line, text, out_name, None), for the command that started this worker to print.
    host::object progress_sink;

    // os.path.<function>, `os` looked up and `path` fetched anew.
    host::object path_function(host::handle function_name) const;

    // The truth of `left <op> right`, both names looked up in that order: 1, 0, or -1 with
    // the exception set.
    int compare_names(host::handle left, host::handle right, int op) const;
};

// A job over the module namespace of the module state.
job module_job();

// Lines 41 to 54: command line, output directory, listing.
bool set_up(job &run);

// Lines 55 to 67: every entry in listing order, each followed by its angle sweep.
bool run_file_loop(job &run);

// Lines 55 to 82 for the entry at position `i` (a host integer): `i` stored, the entry split,
// checked, read, handed over in place, then swept through the angles.
bool run_entry(job &run, host::handle i);

// Lines 55 to 58 without the read: `i` stored, the entry split, its path joined and checked.
bool check_entry_at(job &run, host::handle i);

// Line 58, before the read: refuses the entry at `in_file` when its name is not valid in the
// file-system encoding (OpenCV cannot take such a path) or when it is no regular file or
// directory (a read of a FIFO or a device can block or never end).
bool check_entry(const job &run);

// The hand-over's move of `in_file` to `out_file`, which never replaces an existing file.
bool move_input(const job &run, host::handle in_file, host::handle out_file);

// Refuses to write `out_file`: it would replace an input of this run.
void refuse_writing_over_input(host::handle out_file);

// Raises the error of a write that failed, for `out_file`.
void raise_write_failure(host::handle out_file);

// True when `path` is the URL of a store ("s3://bucket/prefix"): the statements that touch a
// directory then reach it through `_swivel_store` instead of the local calls.
bool is_url(host::handle path);

// _swivel_store.<function_name>(*arguments), the module imported anew (a new reference).
host::object call_store(const char *function_name, std::initializer_list<host::handle> arguments);

// Lines 69 to 82: the rotated copies of the entry read into `img`.
bool run_angle_sweep(job &run);

// The progress line "{}/{} {}" of `i` + 1, `num` and `out_name`, printed or, in a worker,
// given to the progress sink with `line`.
bool print_progress(const job &run, int line);

// For the parallel modes, before anything is written: every refusal that the one-process run
// would meet at an entry, checked for every entry in listing order with the statements and
// lines of that run. Returns a list with, for each entry, the tuple of the earlier position
// that writes its output names too, or the empty tuple (the earlier files must be complete
// before its own are written, so that the later write wins, as in the one-process run).
host::object check_before_writing(job &run);

}  // namespace driver
