// The `swivel` command: embeds the host of its environment and runs the module as "__main__",
// or, with `--jobs` or `--scheduler`, the batch over workers.
#include <cstdlib>

#include "driver/main_program.h"
#include "host/display.h"
#include "host/embedding.h"
#include "host/object.h"
#include "launcher/options.h"
#include "launcher/parallel_run.h"
#include "module/init.h"

namespace {

constexpr int interrupted_status = 130;  // 128 + SIGINT, as shells report an interrupt

// The batch's only linear algebra is a 2x3 matrix times a vector, for which NumPy's BLAS
// threads do nothing but spin, taking cores from OpenCV's own workers. A value the user set
// is kept, but for the parallel modes: their workers are forked from this process after NumPy
// loaded, and a thread pool of a library does not survive a fork.
void keep_blas_single_threaded(bool parallel) {
    if (!parallel) {
        setenv("OPENBLAS_NUM_THREADS", "1", 0);
        return;
    }
    for (const char *variable : {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"}) {
        setenv(variable, "1", 1);
    }
}

// Runs the module's initialization as "__main__", which performs the whole batch; the exit
// status of the command.
int run_batch() {
    host::object module = host::steal_reference(module::initswivel("__main__"));
    if (module && host::flush_standard_output()) {
        return 0;
    }
    if (host::take_interrupt()) {
        return interrupted_status;
    }
    host::object worker_failure;
    if (driver::take_reported_failure(worker_failure)) {
        host::write_to_standard_error(worker_failure);
    } else {
        host::print_pending_exception();
    }
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    launcher::options chosen = launcher::parse_options(argc, argv);
    if (chosen.exit_status >= 0) {
        return chosen.exit_status;
    }
    keep_blas_single_threaded(chosen.parallel());
    if (!host::start_embedded_host(chosen.argc(), chosen.argv())) {
        return 1;
    }
    // Without options the run is the one-process batch; with one, the same run, whose entries
    // go to the workers once its set-up is done.
    int status = chosen.parallel() ? launcher::prepare_parallel(chosen, interrupted_status) : -1;
    if (status < 0) status = run_batch();
    if (!host::stop_embedded_host() && status == 0) {
        status = 1;
    }
    return status;
}
