// The run's settings as the driver reads them: their answers for the copies' reads and writes, and the values that the set-up leaves, between the namespace and the settings.
#pragma once

#include "host/object.h"

#include <initializer_list>

namespace driver {

struct job;

// run.settings.<method>(*arguments); only for a run with the command's settings.
host::object settings_call(const job &run, host::handle method,
                           std::initializer_list<host::handle> arguments);

// 1 when --format has the inputs read unchanged (`Settings.reads_unchanged`), 0 when they are
// read as colour, as always without the command's settings; -1 with the exception set.
int reads_unchanged(const job &run);

// 1 when each copy is written as without --format and --quality (`Settings.writes_plainly`,
// always without the command's settings), 0 when `Settings.encoded` prepares it; -1 with the
// exception set.
int writes_plainly(const job &run);

// `Settings.run_values` names what the set-up's statements leave in the module namespace.
// After the command's set-up they are copied from the namespace into the settings; in a
// worker, from the settings into the namespace of its entries, so that those run as the
// command's run. False with the exception set.
bool copy_run_values_to_settings(const job &run, host::handle settings);
bool store_run_values_of_settings(const job &run, host::handle settings);

}  // namespace driver
