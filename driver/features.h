// The run's options, and the one place where the batch's features are registered for a run.
#pragma once

namespace driver {

struct job;

// `run.options` read from `run.settings` (left false when it is empty), the progress
// reporter they choose, and the features they ask for registered. False with the exception
// set.
bool read_options(job &run);

// The features that the run's options ask for, added to `run.features` in the order in which
// their points are called. False with the exception set.
bool register_features(job &run);

}  // namespace driver
