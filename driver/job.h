// What the batch run shares between its stretches: the namespace and the inputs it protects.
#pragma once

#include "host/namespace.h"

namespace driver {

struct job {
    // The module namespace under the namespace rule: every name of the run lives there.
    host::name_scope scope;

    // The entries of the listing, when the output directory is the input directory (by its
    // real path, whatever the strings): the sweep never writes over one of them. Empty
    // when the directories differ.
    host::object protected_names;

    // os.path.<function>, `os` looked up and `path` fetched anew.
    host::object path_function(host::handle function_name) const;

    // The truth of `left <op> right`, both names looked up in that order: 1, 0, or -1 with
    // the exception set.
    int compare_names(host::handle left, host::handle right, int op) const;
};

// Lines 41 to 54: command line, output directory, listing.
bool set_up(job &run);

// Lines 55 to 67: every entry in listing order, each followed by its angle sweep.
bool run_file_loop(job &run);

// Line 58, before the read: refuses the entry at `in_file` when its name is not valid in the
// file-system encoding (OpenCV cannot take such a path) or when it is no regular file or
// directory (a read of a FIFO or a device can block or never end).
bool check_entry(const job &run);

// Lines 69 to 82: the rotated copies of the entry read into `img`.
bool run_angle_sweep(job &run);

// The progress line "{}/{} {}" of `i` + 1, `num` and `out_name`, printed at `line`.
bool print_progress(const job &run, int line);

}  // namespace driver
