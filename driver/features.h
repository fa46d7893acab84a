// The one place where the batch's features are registered for a run.
#pragma once

namespace driver {

struct job;

// The features that the run's options ask for, added to `run.features` in the order in which
// their points are called. False with the exception set.
bool register_features(job &run);

}  // namespace driver
