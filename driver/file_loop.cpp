// The file loop: each entry split, read once and, in the in-place case, handed over to its
// 0-degree name, then swept through the angles.
#include "driver/job.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/unpack.h"
#include "runtime/state.h"

namespace driver {

namespace {

using host::handle;
using host::object;
using runtime::failed_at;

// names[i], both looked up anew.
object current_entry(const job &run) {
    const runtime::prepared_names &n = runtime::state().names;
    object names = run.scope.lookup(n.names);
    if (!names) return {};
    object i = run.scope.lookup(n.i);
    if (!i) return {};
    return host::item(names, i);
}

bool split_name(const job &run) {
    const runtime::prepared_names &n = runtime::state().names;
    object splitext = run.path_function(n.splitext);
    if (!splitext) return false;
    object entry = current_entry(run);
    if (!entry) return false;
    object parts = host::call(splitext, {entry});
    if (!parts) return false;
    object items[2];
    if (!host::unpack_exactly(parts, items, 2)) return false;
    return run.scope.store(n.name, items[0]) && run.scope.store(n.ext, items[1]);
}

bool join_input_path(const job &run) {
    const runtime::prepared_names &n = runtime::state().names;
    object join = run.path_function(n.join);
    if (!join) return false;
    object in_dir = run.scope.lookup(n.in_dir);
    if (!in_dir) return false;
    object entry = current_entry(run);
    if (!entry) return false;
    object in_file = host::call(join, {in_dir, entry});
    return in_file && run.scope.store(n.in_file, in_file);
}

bool read_image(const job &run) {
    const runtime::prepared_names &n = runtime::state().names;
    object imread = run.scope.attribute_of(n.cv2, n.imread);
    if (!imread) return false;
    object img = run.scope.call_with_names(imread, {n.in_file});
    return img && run.scope.store(n.img, img);
}

// Lines 61 to 65: the entry becomes its own 0-degree image. The move never replaces an
// existing file: two entries with one stem, or a leftover output, would otherwise cost the
// only copy of an input.
bool hand_over(const job &run) {
    const runtime::prepared_names &n = runtime::state().names;
    {
        object format = host::attribute(n.handover_name_format, n.format);
        if (!format) return failed_at(61);
        object out_name = run.scope.call_with_names(format, {n.name});
        if (!out_name || !run.scope.store(n.out_name, out_name)) return failed_at(61);
    }
    {
        object join = run.path_function(n.join);
        if (!join) return failed_at(62);
        object out_file = run.scope.call_with_names(join, {n.out_dir, n.out_name});
        if (!out_file || !run.scope.store(n.out_file, out_file)) return failed_at(62);
    }
    {
        object move = run.scope.attribute_of(n.shutil, n.move);
        if (!move) return failed_at(63);
        object in_file = run.scope.lookup(n.in_file);
        if (!in_file) return failed_at(63);
        object out_file = run.scope.lookup(n.out_file);
        if (!out_file) return failed_at(63);
        object lexists = run.path_function(n.lexists);
        if (!lexists) return failed_at(63);
        object occupied = host::call(lexists, {out_file});
        if (!occupied) return failed_at(63);
        int taken = host::truth(occupied);
        if (taken < 0) return failed_at(63);
        if (taken) {
            host::raise_file_exists(in_file, out_file);
            return failed_at(63);
        }
        if (!host::call(move, {in_file, out_file})) return failed_at(63);
    }
    if (!print_progress(run, 64)) return false;
    object step = run.scope.lookup(n.interval_angle);
    if (!step || !run.scope.store(n.angle, step)) return failed_at(65);
    return true;
}

bool process_entry(const job &run) {
    const runtime::module_state &s = runtime::state();
    if (!split_name(run)) return failed_at(56);
    if (!join_input_path(run)) return failed_at(57);
    if (!check_entry(run) || !read_image(run)) return failed_at(58);
    // The strings are compared, not the directories they name.
    int same = run.compare_names(s.names.in_dir, s.names.out_dir, Py_EQ);
    if (same < 0) return failed_at(60);
    if (same) {
        if (!hand_over(run)) return false;
    } else if (!run.scope.store(s.names.angle, s.zero)) {
        return failed_at(67);
    }
    return true;
}

}  // namespace

bool run_file_loop(job &run) {
    const runtime::module_state &s = runtime::state();
    object positions;
    {
        object num = run.scope.lookup(s.names.num);
        if (!num) return failed_at(55);
        positions = host::call(s.range, {num});
        if (!positions) return failed_at(55);
    }
    PyObject *sequence = positions.ptr();
    const bool indexed = PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence);
    object iterator;
    if (!indexed) {
        iterator = host::steal_reference(PyObject_GetIter(sequence));
        if (!iterator) return failed_at(55);
    }
    for (Py_ssize_t index = 0;; ++index) {
        object i;
        if (indexed) {
            // The length is read anew before every item.
            Py_ssize_t size = PyList_CheckExact(sequence) ? PyList_GET_SIZE(sequence)
                                                          : PyTuple_GET_SIZE(sequence);
            if (index >= size) break;
            i = host::borrow_reference(PyList_CheckExact(sequence)
                                           ? PyList_GET_ITEM(sequence, index)
                                           : PyTuple_GET_ITEM(sequence, index));
        } else {
            i = host::steal_reference(PyIter_Next(iterator.ptr()));
            if (!i) {
                if (PyErr_Occurred()) return failed_at(55);
                break;
            }
        }
        if (!run.scope.store(s.names.i, i)) return failed_at(55);
        if (!process_entry(run) || !run_angle_sweep(run)) return false;
    }
    return true;
}

}  // namespace driver
