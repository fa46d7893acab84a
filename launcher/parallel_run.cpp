// The parallel modes: the host is started, then `_swivel_parallel` does the batch.
#include "launcher/parallel_run.h"

#include "host/calls.h"
#include "host/embedding.h"
#include "host/imports.h"
#include "host/numbers.h"
#include "host/strings.h"

namespace launcher {

namespace {

// _swivel_parallel.<entry>(argument): the runner's result, empty with the exception set.
host::object call_runner(const char *entry, host::handle argument) {
    host::object runner = host::import_top_level("_swivel_parallel");
    if (!runner) return {};
    host::object name = host::intern_name(entry);
    if (!name) return {};
    host::object function = host::attribute(runner, name);
    if (!function) return {};
    return host::call(function, {argument});
}

// The runner's entry for the chosen mode, called with the number of workers (-1: one per
// core) or the scheduler's address.
host::object run_chosen_mode(const options &chosen) {
    if (chosen.scheduler != nullptr) {
        host::object address = host::decode_argument(chosen.scheduler);
        if (!address) return {};
        return call_runner("run_on_cluster", address);
    }
    host::object jobs = host::make_integer(chosen.jobs);
    if (!jobs) return {};
    return call_runner("run_on_workers", jobs);
}

}  // namespace

int run_parallel(const options &chosen, int interrupted_status) {
    host::object result = run_chosen_mode(chosen);
    long status = 0;
    if (result && host::flush_standard_output() && host::integer_value(result, status)) {
        return static_cast<int>(status);
    }
    if (host::take_interrupt()) return interrupted_status;
    host::print_pending_exception();
    return 1;
}

}  // namespace launcher
