// The file loop: each entry split, read once and, in the in-place case, handed over to its 0-degree name, then swept through the angles.
#pragma once

#include "driver/entry.h"
#include "host/object.h"

namespace driver {

struct job;

// Lines 55 to 67: every entry in listing order, each followed by its angle sweep.
bool run_file_loop(job &run);

// Lines 55 to 82 for `entry` (made by run.features.new_entry at its position): `i` stored,
// the entry split, checked, read, handed over in place, then swept through the angles.
bool run_entry(job &run, entry_state &entry);

// Lines 55 to 58 without the read: `i` stored, the entry split, its path joined and checked;
// under --skip-unreadable a refusal of the checks is left in `entry.skip_reason` instead.
bool check_entry_at(job &run, entry_state &entry);

// The hand-over's move of `in_file` to `out_file`, which never replaces an existing file.
bool move_input(const job &run, host::handle in_file, host::handle out_file);

}  // namespace driver
