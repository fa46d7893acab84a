// The angle sweep: one rotated, size-restored copy per angle of the entry.
#pragma once

#include "driver/entry.h"

namespace driver {

struct job;

// Lines 69 to 82: the rotated copies of the entry read into `img`.
bool run_angle_sweep(job &run, entry_state &entry);

}  // namespace driver
