// The names of an entry's copies: their angles, the output and hand-over names, and the output path.
#pragma once

#include "host/object.h"

namespace driver {

struct job;

// The angles of the entry's copies (`Settings.angles_for` the namespace's `name` and `ext`):
// the texts that name them, as --angles wrote them or as --random drew them for this entry;
// None for the sweep by the step, in a run without either or without the command's settings.
host::object listed_angles(const job &run);

// 1 when the run's copies are those of STEP (`Settings.sweeps_by_step`; always without the
// command's settings), 0 when --angles or --random name them instead, -1 with the exception set.
int sweeps_by_step(const job &run);

// The angles of the entry's copies in the sweep's order, as a new list: the listed texts, or
// the step's angles from 0 below the full turn; in place without 0, the copy that the
// hand-over makes. The one list that the sweep of listed angles takes and that the refusals,
// the plan and a resume judge an entry by (through copy_names).
host::object copy_angles(const job &run, bool in_place);

// The output names of the entry `name`'s copies at copy_angles, in that order, as a new list.
host::object copy_names(const job &run, host::handle name, bool in_place);

// The output name of the sweep at `angle` for the entry of stem `name`: "{name}_{angle}.jpg",
// or with --format the extension `Settings.output_extension` gives the namespace's `ext`.
host::object output_name(const job &run, host::handle name, host::handle angle);

// The in-place hand-over's name of the entry `name`: "{}_0.jpg", or with --format "{}_0" and
// the input's own extension (`Settings.hand_over_extension` of the namespace's `ext`).
host::object hand_over_name(const job &run, host::handle name);

// The same for an entry of stem `name` and extension `ext` that is not the namespace's.
host::object hand_over_name_of(const job &run, host::handle name, host::handle ext);

// Lines 62 and 79: out_file = os.path.join(out_dir, out_name).
bool join_output_path(const job &run);

}  // namespace driver
