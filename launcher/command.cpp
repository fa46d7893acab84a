// The `swivel` command: its settings read from the command line, then the module run as "__main__" in the interpreter of its environment, over workers with `--jobs` or `--scheduler`.
#include "launcher/command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "driver/main_program.h"
#include "host/calls.h"
#include "host/command.h"
#include "host/display.h"
#include "host/imports.h"
#include "host/numbers.h"
#include "host/object.h"
#include "host/strings.h"
#include "launcher/parallel_run.h"
#include "module/init.h"

namespace launcher {

namespace {

constexpr int interrupted_status = 130;  // 128 + SIGINT, as shells report an interrupt
constexpr int closed_pipe_status = 141;  // 128 + SIGPIPE, as a Unix tool killed by it ends

// Whether the pending exception is a write to standard output whose reader has gone
// (BrokenPipeError; IOError with EPIPE on 2.7).
bool pending_closed_pipe() {
    if (!PyErr_ExceptionMatches(PyExc_EnvironmentError)) return false;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    host::object number = host::steal_reference(PyObject_GetAttrString(value, "errno"));
    long code = 0;
    bool closed = number && host::integer_value(number, code) && code == EPIPE;
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return closed;
}

// A closed pipe ends the command quietly, as it ends a Unix tool (`swivel ... | head`): every
// copy whose line was printed is whole (its line comes after its rename), and the standard
// output left is pointed at /dev/null, so that the interpreter's last flush finds no pipe.
int end_at_closed_pipe() {
    PyErr_Clear();
    int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, STDOUT_FILENO);
        ::close(nothing);
    }
    return closed_pipe_status;
}

// One line on how to finish an interrupted run; a dry run has nothing to finish.
void say_how_to_finish(const driver::batch_call &call) {
    if (!call.settings) return;
    host::object dry_run = host::steal_reference(PyObject_GetAttrString(call.settings.ptr(), "dry_run"));
    host::object resume = dry_run ? host::steal_reference(
                                        PyObject_GetAttrString(call.settings.ptr(), "resume"))
                                  : host::object();
    int planning = dry_run ? host::truth(dry_run) : -1;
    int resuming = resume ? host::truth(resume) : -1;
    if (planning < 0 || resuming < 0) {
        PyErr_Clear();
        return;
    }
    if (planning) return;
    const char *text = resuming
        ? "swivel: interrupted; the same command again finishes the run\n"
        : "swivel: interrupted; the same command with --resume finishes the run\n";
    host::object line = host::make_text(text, std::strlen(text));
    if (line) {
        host::write_to_standard_error(line);
    } else {
        PyErr_Clear();
    }
}

// The batch's only linear algebra is a 2x3 matrix times a vector, for which NumPy's BLAS
// threads do nothing but spin, taking cores from OpenCV's own workers. A value the user set
// is kept, but for the parallel modes: their workers are forked from this process after NumPy
// loaded, and a thread pool of a library does not survive a fork. Called once before the
// settings are read, as for a run without options, and once after, with what they ask for:
// the command's script imports nothing but this module before calling it, but reading the
// settings may load NumPy (Dask's check for --scheduler imports it, whose BLAS would
// otherwise start a thread for every core, each spinning for a tenth of a second).
void keep_blas_single_threaded(bool parallel) {
    if (!parallel) {
        setenv("OPENBLAS_NUM_THREADS", "1", 0);
        return;
    }
    for (const char *variable : {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"}) {
        setenv(variable, "1", 1);
    }
}

// The module's run as "__main__", which performs the whole batch; the exit status of the
// command. The runner, if any, is ended whatever happened, its own failure reported only
// when the run succeeded.
int exit_status_of_run(driver::batch_call &call) {
    host::object module = host::steal_reference(module::run_as_main(call));
    bool done = module && host::flush_standard_output();
    if (call.runner) {
        if (done) {
            done = close_runner(call.runner);
        } else {
            host::error_scope kept;
            if (!close_runner(call.runner)) PyErr_Clear();
        }
    }
    if (done) return 0;
    if (host::take_interrupt()) {
        say_how_to_finish(call);
        return interrupted_status;
    }
    if (!call.worker_failure && pending_closed_pipe()) return end_at_closed_pipe();
    if (call.runner) {
        int stopped = stopped_status();
        if (stopped >= 0) return stopped;
    }
    if (call.worker_failure) {
        PyErr_Clear();
        host::write_to_standard_error(call.worker_failure);
    } else {
        host::print_pending_exception();
    }
    return 1;
}

// `_swivel_command.command_line.read_command_line()`: the settings, with sys.argv left as the
// module's run reads it, or the exit status once the help or a usage error has been written.
host::object read_settings() {
    host::object module = host::import_top_level("_swivel_command.command_line");
    if (!module) return {};
    host::object read =
        host::steal_reference(PyObject_GetAttrString(module.ptr(), "read_command_line"));
    if (!read) return {};
    return host::call(read, {});
}

int run_command() {
    if (!host::forget_script_directory()) {
        host::print_pending_exception();
        return 1;
    }
    driver::batch_call call;
    keep_blas_single_threaded(false);
    call.settings = read_settings();
    if (!call.settings) {
        if (host::take_interrupt()) return interrupted_status;
        host::print_pending_exception();
        return 1;
    }
    long status = 0;
    if (PyIndex_Check(call.settings.ptr())) {  // the exit status, not settings
        if (!host::integer_value(call.settings, status)) {
            host::print_pending_exception();
            return 1;
        }
        return static_cast<int>(status);
    }
    host::object parallel =
        host::steal_reference(PyObject_GetAttrString(call.settings.ptr(), "parallel"));
    int is_parallel = parallel ? host::truth(parallel) : -1;
    // A dry run starts no worker and reaches no cluster: its plan is the command's own, and a
    // cluster's storage probe would write into the output directory.
    host::object dry_run =
        host::steal_reference(PyObject_GetAttrString(call.settings.ptr(), "dry_run"));
    int is_dry_run = dry_run ? host::truth(dry_run) : -1;
    if (is_dry_run > 0) is_parallel = 0;
    if (is_parallel < 0 || is_dry_run < 0) {
        host::print_pending_exception();
        return 1;
    }
    keep_blas_single_threaded(is_parallel);
    // Without options the run is the one-process batch; with one, the same run, whose entries
    // go to the workers once its set-up is done.
    if (is_parallel) {
        int refused = prepare_parallel(call, interrupted_status);
        if (refused >= 0) return refused;
    }
    return exit_status_of_run(call);
}

}  // namespace

PyObject *command(PyObject *, PyObject *) { return host::make_integer(run_command()).release(); }

}  // namespace launcher
