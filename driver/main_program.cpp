// Main-program mode: the batch run that initialization performs when `__name__` is "__main__".
#include "driver/main_program.h"

#include "driver/command_line.h"
#include "driver/datasets.h"
#include "driver/distributed.h"
#include "driver/features.h"
#include "driver/file_loop.h"
#include "driver/job.h"
#include "driver/names.h"
#include "driver/refusals.h"
#include "host/calls.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"

namespace driver {

bool run_main_program(batch_call *call) {
    job run = module_job();
    folder_lock own_lock;  // a run without the command holds it for its file loop
    run.lock = call != nullptr ? &call->lock : &own_lock;
    if (call != nullptr) run.settings = call->settings;
    if (!read_options(run)) return runtime::failed_at(runtime::source_line::input_directory);
    if (!set_up(run)) return false;
    // A dry run has no runner: the plan is the command's alone, in every mode.
    if (run.options.dry_run) return print_plan(run);
    const bool parallel = call != nullptr && call->runner;
    if (parallel && !(call->waits = check_before_writing(run))) return false;
    // The folders of a tree, once the parallel modes' refusals have passed.
    if (!make_mirrored_folders(run) || !run.features.make_folders(run)) {
        return runtime::failed_at(runtime::source_line::output_creation);
    }
    return parallel || run_file_loop(run);
}

bool run_parallel_entries(batch_call &call) {
    job run = module_job();
    run.settings = call.settings;
    if (!read_options(run)) return runtime::failed_at(runtime::source_line::file_range);
    return run_distributed(run, call);
}

}  // namespace driver
