// Command line and job set-up: directories, angle step, the output directory and the listing.
#include "driver/job.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/numbers.h"
#include "runtime/state.h"

namespace driver {

namespace {

using host::handle;
using host::object;
using runtime::failed_at;

// sys.argv[index], `sys` looked up and `argv` fetched anew (IndexError when too short).
object argument(const job &run, Py_ssize_t index) {
    const runtime::prepared_names &n = runtime::state().names;
    object argv = run.scope.attribute_of(n.sys, n.argv);
    if (!argv) return {};
    return host::item_at(argv, index);
}

// int(sys.argv[index]) stored as `interval_angle`. A step of zero or below would never reach
// the full turn, so it is refused here, before any directory is made.
bool angle_step(const job &run, Py_ssize_t index, int line) {
    const runtime::module_state &s = runtime::state();
    object text = argument(run, index);
    if (!text) return failed_at(line);
    object step = host::to_integer(text);
    if (!step) return failed_at(line);
    int positive = PyObject_RichCompareBool(step.ptr(), s.zero.ptr(), Py_GT);
    if (positive < 0) return failed_at(line);
    if (!positive) {
        host::raise_showing(PyExc_ValueError,
                            "the angle step must be a whole number of degrees above 0, not ", step,
                            "");
        return failed_at(line);
    }
    if (!run.scope.store(s.names.interval_angle, step)) return failed_at(line);
    return true;
}

// When the output directory is the input directory by its real path, the listing's entries
// are the inputs that the sweep must not write over.
bool protect_inputs(job &run) {
    const runtime::prepared_names &n = runtime::state().names;
    object realpath = run.path_function(n.realpath);
    if (!realpath) return false;
    object real_in = run.scope.call_with_names(realpath, {n.in_dir});
    if (!real_in) return false;
    object real_out = run.scope.call_with_names(realpath, {n.out_dir});
    if (!real_out) return false;
    int same = PyObject_RichCompareBool(real_in.ptr(), real_out.ptr(), Py_EQ);
    if (same < 0) return false;
    if (same) {
        object names = run.scope.lookup(n.names);
        if (!names) return false;
        run.protected_names = host::steal_reference(PyFrozenSet_New(names.ptr()));
        if (!run.protected_names) return false;
    }
    return true;
}

}  // namespace

bool set_up(job &run) {
    const runtime::module_state &s = runtime::state();
    const runtime::prepared_names &n = s.names;
    const host::name_scope &scope = run.scope;

    object in_dir = argument(run, 1);
    if (!in_dir || !scope.store(n.in_dir, in_dir)) return failed_at(41);
    in_dir.reset();

    object same_dir = scope.lookup(n.in_dir);
    if (!same_dir || !scope.store(n.out_dir, same_dir)) return failed_at(42);
    same_dir.reset();

    Py_ssize_t count;
    {
        object argv = scope.attribute_of(n.sys, n.argv);
        if (!argv) return failed_at(44);
        count = PyObject_Length(argv.ptr());
        if (count < 0) return failed_at(44);
    }
    if (count == 4) {
        object out_dir = argument(run, 2);
        if (!out_dir || !scope.store(n.out_dir, out_dir)) return failed_at(45);
        if (!angle_step(run, 3, 46)) return false;
    } else if (!angle_step(run, 2, 48)) {
        return false;
    }

    {
        object exists = run.path_function(n.exists);
        if (!exists) return failed_at(50);
        object found = scope.call_with_names(exists, {n.out_dir});
        if (!found) return failed_at(50);
        int present = host::truth(found);
        if (present < 0) return failed_at(50);
        if (!present) {
            object makedirs = scope.attribute_of(n.os, n.makedirs);
            if (!makedirs || !scope.call_with_names(makedirs, {n.out_dir})) return failed_at(51);
        }
    }

    {
        object listdir = scope.attribute_of(n.os, n.listdir);
        if (!listdir) return failed_at(53);
        object names = scope.call_with_names(listdir, {n.in_dir});
        if (!names || !scope.store(n.names, names)) return failed_at(53);
        if (!protect_inputs(run)) return failed_at(53);
    }

    object names = scope.lookup(n.names);
    if (!names) return failed_at(54);
    Py_ssize_t length = PyObject_Length(names.ptr());
    if (length < 0) return failed_at(54);
    object num = host::make_index(length);
    if (!num || !scope.store(n.num, num)) return failed_at(54);
    return true;
}

}  // namespace driver
