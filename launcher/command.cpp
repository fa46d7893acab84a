// The `swivel` command: runs the module as "__main__" in the interpreter of its environment,
// or, with `--jobs` or `--scheduler`, the batch over workers.
#include "launcher/command.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver/main_program.h"
#include "host/command.h"
#include "host/display.h"
#include "host/numbers.h"
#include "host/object.h"
#include "launcher/options.h"
#include "launcher/parallel_run.h"
#include "module/init.h"

namespace launcher {

namespace {

constexpr int interrupted_status = 130;  // 128 + SIGINT, as shells report an interrupt

// The batch's only linear algebra is a 2x3 matrix times a vector, for which NumPy's BLAS
// threads do nothing but spin, taking cores from OpenCV's own workers. A value the user set
// is kept, but for the parallel modes: their workers are forked from this process after NumPy
// loaded, and a thread pool of a library does not survive a fork. NumPy is not loaded yet:
// the command's script imports nothing but this module before calling it.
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

// Reads the options from sys.argv and leaves there what the module's run reads: the program
// name and the arguments that are not options.
int run_command() {
    std::vector<std::string> given;
    if (!host::forget_script_directory() || !host::read_command_line(given)) {
        host::print_pending_exception();
        return 1;
    }
    std::vector<char *> argv;
    std::map<const char *, std::size_t> index_of;
    for (std::string &argument : given) {
        index_of[argument.c_str()] = argv.size();
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    options chosen = parse_options(static_cast<int>(given.size()), argv.data());
    // The help and the usage errors went through the C library's streams, ahead of anything
    // the host writes through its own.
    std::fflush(stdout);
    std::fflush(stderr);
    if (chosen.exit_status >= 0) {
        return chosen.exit_status;
    }
    keep_blas_single_threaded(chosen.parallel());
    std::vector<std::size_t> kept;
    for (const char *argument : chosen.arguments) {
        kept.push_back(index_of.at(argument));
    }
    if (!host::keep_command_line(kept)) {
        host::print_pending_exception();
        return 1;
    }
    // Without options the run is the one-process batch; with one, the same run, whose entries
    // go to the workers once its set-up is done.
    int status = chosen.parallel() ? prepare_parallel(chosen, interrupted_status) : -1;
    if (status < 0) status = run_batch();
    return status;
}

}  // namespace

PyObject *command(PyObject *, PyObject *) { return host::make_integer(run_command()).release(); }

}  // namespace launcher
