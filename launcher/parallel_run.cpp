// The parallel modes: their runner prepared in the started host, then handed to the module's run.
#include "launcher/parallel_run.h"

#include "driver/main_program.h"
#include "host/calls.h"
#include "host/command.h"
#include "host/imports.h"
#include "host/numbers.h"
#include "host/strings.h"

namespace launcher {

namespace {

// _swivel_parallel.prepare(jobs, scheduler or None, storage): the runner, None when it
// refused, empty with the exception set.
host::object prepare_runner(const options &chosen) {
    host::object runner = host::import_top_level("_swivel_parallel");
    if (!runner) return {};
    host::object name = host::intern_name("prepare");
    if (!name) return {};
    host::object prepare = host::attribute(runner, name);
    if (!prepare) return {};
    host::object jobs = host::make_integer(chosen.jobs);
    if (!jobs) return {};
    host::object scheduler = host::borrow_reference(Py_None);
    if (chosen.scheduler != nullptr) {
        scheduler = host::decode_argument(chosen.scheduler);
        if (!scheduler) return {};
    }
    host::object storage = host::decode_argument(chosen.storage);
    if (!storage) return {};
    return host::call(prepare, {jobs, scheduler, storage});
}

}  // namespace

int prepare_parallel(const options &chosen, int interrupted_status) {
    host::object distributor = prepare_runner(chosen);
    if (!distributor) {
        if (host::take_interrupt()) return interrupted_status;
        host::print_pending_exception();
        return 1;
    }
    if (distributor.ptr() == Py_None) return 1;
    driver::distribute_with(distributor);
    return -1;
}

}  // namespace launcher
