// The file loop: each entry split, read once and, in the in-place case, handed over to its
#include "driver/file_loop.h"


// 0-degree name, then swept through the angles.
#include "driver/command_module.h"
#include "driver/job.h"
#include "driver/progress.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/python2_statements.h"
#include "runtime/source_lines.h"
#include "driver/names.h"
#include "runtime/state.h"
#include "driver/angle_sweep.h"
#include "driver/copy_names.h"
#include "driver/entry_check.h"
#include "driver/settings.h"
#include "driver/store.h"

namespace driver {

namespace {

using host::handle;
using host::object;
using runtime::failed_at;
namespace line = runtime::source_line;

// names[i], both looked up anew.
object current_entry(const job &run) {
    const driver_names &n = names();
    object names = run.scope.lookup(n.names);
    if (!names) return {};
    object i = run.scope.lookup(n.i);
    if (!i) return {};
    return host::item(names, i);
}

bool split_name(const job &run) {
    const driver_names &n = names();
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
    object in_file = joined_with(run, names().in_dir, [&] { return current_entry(run); });
    return in_file && run.scope.store(names().in_file, in_file);
}

// cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR): what cv2.imread gives for a
// file of these bytes. A directory's prefix (data None) and an empty object read as None, as
// imread reads a directory or an empty file; imdecode would raise for an empty buffer.
object decode_image(const job &run, handle data) {
    const driver_names &n = names();
    if (data.ptr() == Py_None || PyObject_Length(data.ptr()) == 0) {
        if (PyErr_Occurred()) return {};
        return host::borrow_reference(Py_None);
    }
    object frombuffer = run.scope.attribute_of(n.np, n.frombuffer);
    if (!frombuffer) return {};
    object element_type = run.scope.attribute_of(n.np, n.uint8);
    if (!element_type) return {};
    object buffer = host::call(frombuffer, {data, element_type});
    if (!buffer) return {};
    object imdecode = run.scope.attribute_of(n.cv2, n.imdecode);
    if (!imdecode) return {};
    int unchanged = reads_unchanged(run);
    if (unchanged < 0) return {};
    object flag = run.scope.attribute_of(n.cv2, unchanged ? n.IMREAD_UNCHANGED : n.IMREAD_COLOR);
    if (!flag) return {};
    return host::call(imdecode, {buffer, flag});
}

// With --format: the image as `Settings.as_read` gives it (a grayscale one with its channel
// axis); else as read.
object as_read(const job &run, object img) {
    int unchanged = reads_unchanged(run);
    if (unchanged <= 0) return unchanged < 0 ? object() : img;
    return settings_call(run, names().as_read, {img});
}

bool read_image(const job &run) {
    const driver_names &n = names();
    object in_file = run.scope.lookup(n.in_file);
    if (!in_file) return false;
    if (is_url(in_file)) {
        object data = call_command_module("store", "read_bytes", {in_file});
        if (!data) return false;
        object img = decode_image(run, data);
        if (img) img = as_read(run, img);
        return img && run.scope.store(n.img, img);
    }
    object imread = run.scope.attribute_of(n.cv2, n.imread);
    if (!imread) return false;
    int unchanged = reads_unchanged(run);
    if (unchanged < 0) return false;
    object img;
    if (unchanged) {
        object flag = run.scope.attribute_of(n.cv2, n.IMREAD_UNCHANGED);
        if (!flag) return false;
        img = host::call(imread, {in_file, flag});
        if (img) img = as_read(run, img);
    } else {
        img = run.scope.call_with_names(imread, {n.in_file});
    }
    return img && run.scope.store(n.img, img);
}

bool name_hand_over(const job &run) {
    const driver_names &n = names();
    object name = run.scope.lookup(n.name);
    if (!name) return false;
    object out_name = hand_over_name(run, name);
    return out_name && run.scope.store(n.out_name, out_name);
}

// shutil.move(in_file, out_file), unless `out_file` exists: two entries with one stem, or a
// leftover output, would otherwise cost the only copy of an input. In a store the move is a
// copy, verified before the source is removed, so that the input is whole under one of its
// two names whenever the run stops; a destination that holds the source's bytes already is
// such a stopped hand-over, finished by removing the source.
bool move_without_replacing(const job &run, handle move, handle in_file, handle out_file) {
    const bool in_store = is_url(out_file);
    object occupied;
    if (in_store) {
        occupied = call_command_module("store", "exists", {out_file});
    } else {
        object lexists = run.path_function(names().lexists);
        if (!lexists) return false;
        occupied = host::call(lexists, {out_file});
    }
    if (!occupied) return false;
    int taken = host::truth(occupied);
    if (taken < 0) return false;
    if (taken && in_store) {
        // A store's hand-over is a copy and then a removal; a run stopped in between left the
        // input under both names, with the same bytes: that hand-over is finished here.
        object finished = call_command_module("store", "finish_hand_over", {in_file, out_file});
        int done = finished ? host::truth(finished) : -1;
        if (done < 0) return false;
        if (done) return true;
    }
    if (taken) {
        host::raise_file_exists(in_file, out_file);
        return false;
    }
    if (in_store) return static_cast<bool>(call_command_module("store", "move", {in_file, out_file}));
    return static_cast<bool>(host::call(move, {in_file, out_file}));
}

bool hand_over_file(const job &run) {
    const driver_names &n = names();
    object move = run.scope.attribute_of(n.shutil, n.move);
    if (!move) return false;
    object in_file = run.scope.lookup(n.in_file);
    if (!in_file) return false;
    object out_file = run.scope.lookup(n.out_file);
    if (!out_file) return false;
    return move_without_replacing(run, move, in_file, out_file);
}

bool start_angle(const job &run, handle value_name) {
    object step = run.scope.lookup(value_name);
    return step && run.scope.store(names().angle, step);
}

// Line 58: the entry's checks, then its read, then the features' part of it; an entry that a
// feature skips (its `skip_reason` set) is left untouched, before or after its read.
bool check_and_read(job &run, entry_state &entry) {
    object reason = run.features.skip_reason(run, entry);
    if (!reason) return false;
    if (reason.ptr() != Py_None) {
        entry.skip_reason = reason;
        return true;
    }
    return check_entry(run) && read_image(run) && run.features.after_read(run, entry);
}

// A resumed entry in place whose input was handed over: the input read from its hand-over
// name, the sweep to start above 0 degrees.
bool prepare_resumed_sweep(job &run, entry_state &entry) {
    if (!name_hand_over(run)) return failed_at(line::hand_over_name);
    if (!join_output_path(run)) return failed_at(line::hand_over_path);
    object handed = run.scope.lookup(names().out_file);
    if (!handed || !run.scope.store(names().in_file, handed)) return failed_at(line::input_path);
    entry.in_file = handed;
    if (!check_entry(run) || !read_image(run) || !run.features.after_read(run, entry)) {
        return failed_at(line::image_read);
    }
    if (!run.features.after_hand_over(run, entry)) return failed_at(line::hand_over);
    if (!start_angle(run, names().interval_angle)) return failed_at(line::start_angle_in_place);
    return true;
}

// Lines 56 to 57: the entry's name split and its path joined, both kept in `entry`.
bool split_and_join(job &run, entry_state &entry) {
    if (!split_name(run) || !(entry.name = run.scope.lookup(names().name))) {
        return failed_at(line::name_split);
    }
    if (!join_input_path(run) || !(entry.in_file = run.scope.lookup(names().in_file))) {
        return failed_at(line::input_path);
    }
    return true;
}

// Lines 56 to 67 for the entry at `i`; an entry skipped stops after line 58, one that a
// resumed run finds done after line 57.
bool prepare_entry(job &run, entry_state &entry) {
    if (!split_and_join(run, entry)) return false;
    if (!run.features.decide_entry(run, entry)) return failed_at(line::input_path);
    if (entry.decision == entry_decision::done) return true;
    if (entry.decision == entry_decision::sweep_only) return prepare_resumed_sweep(run, entry);
    if (!check_and_read(run, entry)) return failed_at(line::image_read);
    if (entry.skip_reason) return true;
    // The strings are compared, not the directories they name.
    int same = run.compare_names(names().in_dir, names().out_dir, Py_EQ);
    if (same < 0) return failed_at(line::case_test);
    if (!same) {
        if (!run.scope.store(names().angle, names().zero)) {
            return failed_at(line::start_angle_two_directories);
        }
        return true;
    }
    // The entry becomes its own 0-degree image.
    if (!name_hand_over(run)) return failed_at(line::hand_over_name);
    if (!join_output_path(run)) return failed_at(line::hand_over_path);
    if (!hand_over_file(run)) return failed_at(line::hand_over);
    if (!run.features.after_hand_over(run, entry)) return failed_at(line::hand_over);
    if (!print_progress(run, line::hand_over_progress, true)) {
        return failed_at(line::hand_over_progress);
    }
    if (!start_angle(run, names().interval_angle)) return failed_at(line::start_angle_in_place);
    return true;
}

}  // namespace

bool move_input(const job &run, handle in_file, handle out_file) {
    object move = run.scope.attribute_of(names().shutil, names().move);
    return move && move_without_replacing(run, move, in_file, out_file);
}

bool check_entry_at(job &run, entry_state &entry) {
    if (!run.scope.store(names().i, entry.position)) return failed_at(line::file_range);
    if (!split_and_join(run, entry)) return false;
    object reason = run.features.skip_reason(run, entry);
    if (!reason) return failed_at(line::image_read);
    if (reason.ptr() != Py_None) {
        entry.skip_reason = reason;
        return true;
    }
    if (!check_entry(run)) return failed_at(line::image_read);
    return true;
}

bool run_entry(job &run, entry_state &entry) {
    if (!run.scope.store(names().i, entry.position)) return failed_at(line::file_range);
    if (!prepare_entry(run, entry)) return false;
    return entry.skip_reason || entry.decision == entry_decision::done ||
           run_angle_sweep(run, entry);
}

namespace {

// The entry at `i` run, and its end counted for the closing counts and the meter.
bool run_and_count(job &run, handle i) {
    entry_state entry = run.features.new_entry(i);
    if (!run_entry(run, entry)) return false;
    // What the entry's copies went into is complete once the entry is (the shards).
    if (!run.features.entry_made(run, entry)) return failed_at(line::sweep_write);
    object in_file;
    if (entry.skip_reason && !(in_file = run.scope.lookup(names().in_file))) {
        return failed_at(line::image_read);
    }
    if (!entry_finished(run, i, in_file, entry.skip_reason)) return failed_at(line::image_read);
    return true;
}

bool loop_over_entries(job &run) {
    object positions;
    {
        object num = run.scope.lookup(names().num);
        if (!num) return failed_at(line::file_range);
        positions = host::call(runtime::state().range, {num});
        if (!positions) return failed_at(line::file_range);
    }
    PyObject *sequence = positions.ptr();
    const bool indexed = PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence);
    object iterator;
    if (!indexed) {
        iterator = host::steal_reference(PyObject_GetIter(sequence));
        if (!iterator) return failed_at(line::file_range);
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
                if (PyErr_Occurred()) return failed_at(line::file_range);
                break;
            }
        }
        if (!run_and_count(run, i)) return false;
    }
    return true;
}

}  // namespace

bool run_file_loop(job &run) {
    if (!start_progress(run)) return failed_at(line::file_range);
    const bool done = loop_over_entries(run);
    if (!finish_run(run, done)) return done ? failed_at(line::file_range) : false;
    return true;
}

}  // namespace driver
