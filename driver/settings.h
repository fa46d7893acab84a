// The run's settings as the driver reads them: the values that the set-up leaves, between the namespace and the settings.
#pragma once

#include "driver/job.h"

namespace driver {

// `Settings.run_values` names what the set-up's statements leave in the module namespace.
// After the command's set-up they are copied from the namespace into the settings; in a
// worker, from the settings into the namespace of its entries, so that those run as the
// command's run. False with the exception set.
bool copy_run_values_to_settings(const job &run, host::handle settings);
bool store_run_values_of_settings(const job &run, host::handle settings);

}  // namespace driver
