// --resume and the record it reads: the features that finish an interrupted run and record each run for a later one.
#pragma once

#include "driver/feature.h"

#include <memory>

namespace driver {

struct job;

// --resume: the interrupted run's listing taken, and each entry run whole, left as done, or,
// in place, swept alone from the input it handed over. Empty with the exception set (a
// worker's settings carry the positions that run whole whatever exists).
std::unique_ptr<feature> resume_feature(const job &run);

// Every run but a resumed or a dry one: the run and its listing recorded for a later
// --resume, once the set-up holds the folder's lock.
std::unique_ptr<feature> run_record_feature(const job &run);

}  // namespace driver
