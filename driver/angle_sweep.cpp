// The angle sweep: one rotated, size-restored JPEG per angle step below the full turn.
#include "driver/angle_sweep.h"

#include "driver/copy_names.h"
#include "driver/job.h"
#include "driver/names.h"
#include "driver/progress.h"
#include "driver/skipping.h"
#include "driver/writers.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/numbers.h"
#include "host/python2_statements.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"

namespace driver {

namespace {

using host::handle;
using host::object;
using runtime::failed_at;
namespace line = runtime::source_line;

// np.shape(value) split into exactly three names.
bool store_shape(const job &run, handle value_name, handle height_name, handle width_name) {
    const driver_names &n = names();
    object shape_function = run.scope.attribute_of(n.np, n.shape);
    if (!shape_function) return false;
    object shape = run.scope.call_with_names(shape_function, {value_name});
    if (!shape) return false;
    object items[3];
    if (!host::unpack_exactly(shape, items, 3)) return false;
    return run.scope.store(height_name, items[0]) && run.scope.store(width_name, items[1]) &&
           run.scope.store(n.underscore, items[2]);
}

// `kept` takes the value the statement just stored under `name`, for the features' points.
bool keep(const job &run, handle name, object &kept) {
    kept = run.scope.lookup(name);
    return static_cast<bool>(kept);
}

// 1 while `angle` < 360, 0 once the turn is complete, -1 on failure.
int below_full_turn(const job &run) {
    // The sweep may run for minutes without calling back into the host: an interrupt is
    // answered here, between two steps, instead of after the whole batch.
    if (PyErr_CheckSignals() < 0) return -1;
    object angle = run.scope.lookup(names().angle);
    if (!angle) return -1;
    object below = host::steal_reference(
        PyObject_RichCompare(angle.ptr(), names().full_turn.ptr(), Py_LT));
    if (!below) return -1;
    return host::truth(below);
}

// The keywords of `rotate` that the run's options give (`Settings.rotate_keywords`), or None
// for rotate_image's copies: a run without those options, or without the command's settings.
object rotate_keywords(const job &run) {
    if (!run.settings) return host::borrow_reference(Py_None);
    if (run.rotate_keywords) return run.rotate_keywords;
    return host::attribute(run.settings, names().rotate_keywords);
}

bool rotate(const job &run) {
    const driver_names &n = names();
    object keywords = rotate_keywords(run);
    if (!keywords) return false;
    const bool plain = keywords.ptr() == Py_None;
    object function = run.scope.lookup(plain ? n.rotate_image : n.rotate);
    if (!function) return false;
    object img = run.scope.lookup(n.img);
    if (!img) return false;
    object angle = run.scope.lookup(n.angle);
    if (!angle) return false;
    object degrees = host::to_float(angle);
    if (!degrees) return false;
    object rotated;
    if (plain) {
        rotated = host::call(function, {img, degrees});
    } else {
        object positional = host::make_tuple({img, degrees});
        if (!positional) return false;
        rotated = host::steal_reference(
            PyObject_Call(function.ptr(), positional.ptr(), keywords.ptr()));
    }
    return rotated && run.scope.store(n.rotated_img, rotated);
}

// 1 when the rotated image's height or width differs from the input's, 0 when not; the
// widths are compared only when the heights are equal.
int size_changed(const job &run) {
    const driver_names &n = names();
    int heights_differ = run.compare_names(n.h_inp, n.h_rotated, Py_NE);
    if (heights_differ != 0) return heights_differ;
    return run.compare_names(n.w_inp, n.w_rotated, Py_NE);
}

bool restore_size(const job &run, copy_state &copy) {
    const driver_names &n = names();
    object resize = run.scope.lookup(n.resize);
    if (!resize) return false;
    object rotated = run.scope.lookup(n.rotated_img);
    if (!rotated) return false;
    object width = run.scope.lookup(n.w_inp);
    if (!width) return false;
    object height = run.scope.lookup(n.h_inp);
    if (!height) return false;
    object restored = host::call(resize, {rotated, width, height, names().one});
    if (!restored) return false;
    object items[3];
    if (!host::unpack_exactly(restored, items, 3)) return false;
    copy.restore_scale = items[1];
    copy.restore_offset = items[2];
    return run.scope.store(n.rotated_img, items[0]) && run.scope.store(n.underscore, items[1]) &&
           run.scope.store(n.underscore, items[2]);
}

bool name_output(const job &run) {
    const driver_names &n = names();
    object name = run.scope.lookup(n.name);
    if (!name) return false;
    object angle = run.scope.lookup(n.angle);
    if (!angle) return false;
    object out_name = output_name(run, name, angle);
    return out_name && run.scope.store(n.out_name, out_name);
}

// Writes the image. An output name that is an entry of the run's own listing not read yet is
// refused, so that no input is lost before its turn (one already read has had it); a write
// that the image writer reports as failed is an error, so that no progress line claims a file
// that does not exist.
bool write_image(const job &run, const entry_state &entry) {
    const driver_names &n = names();
    object imwrite = run.scope.attribute_of(n.cv2, n.imwrite);
    if (!imwrite) return false;
    object out_file = run.scope.lookup(n.out_file);
    if (!out_file) return false;
    object rotated = run.scope.lookup(n.rotated_img);
    if (!rotated) return false;
    if (run.protected_names) {
        object out_name = run.scope.lookup(n.out_name);
        if (!out_name) return false;
        int unread = still_unread(run, out_name, entry.position);
        if (unread < 0) return false;
        if (unread) {
            object position = protected_input(run, out_name);
            if (position) refuse_writing_over_input(out_file, position);
            return false;
        }
    }
    return write_copy(run, imwrite, out_file, rotated);
}


bool advance(const job &run) {
    const driver_names &n = names();
    object angle = run.scope.lookup(n.angle);
    if (!angle) return false;
    object step = run.scope.lookup(n.interval_angle);
    if (!step) return false;
    object next = host::steal_reference(PyNumber_Add(angle.ptr(), step.ptr()));
    return next && run.scope.store(n.angle, next);
}

// The steps of one copy at the namespace's `angle`, from the input's size to the progress
// line, each failure recorded at its statement's line, with the features' points where they
// stand: the copy's values kept in `copy` as the statements come to them.
bool sweep_at_angle(job &run, entry_state &entry) {
    const driver_names &n = names();
    copy_state copy;
    if (!store_shape(run, n.img, n.h_inp, n.w_inp)) {
        note_no_image(run);
        return failed_at(line::sweep_input_size);
    }
    if (!keep(run, n.h_inp, copy.input_height) || !keep(run, n.w_inp, copy.input_width)) {
        return failed_at(line::sweep_input_size);
    }
    if (!rotate(run) || !keep(run, n.angle, copy.angle)) return failed_at(line::sweep_rotation);
    if (!run.features.after_turn(run, entry, copy)) return failed_at(line::sweep_rotation);
    if (!store_shape(run, n.rotated_img, n.h_rotated, n.w_rotated) ||
        !keep(run, n.h_rotated, copy.canvas_height) ||
        !keep(run, n.w_rotated, copy.canvas_width)) {
        return failed_at(line::sweep_output_size);
    }
    int changed = size_changed(run);
    if (changed < 0) return failed_at(line::sweep_size_test);
    if (changed) {
        if (!restore_size(run, copy)) return failed_at(line::sweep_size_restore);
        if (!run.features.after_restore(run, entry, copy)) {
            return failed_at(line::sweep_size_restore);
        }
    }
    if (!name_output(run) || !keep(run, n.out_name, copy.out_name)) {
        return failed_at(line::sweep_output_name);
    }
    if (!join_output_path(run) || !keep(run, n.out_file, copy.out_file)) {
        return failed_at(line::sweep_output_path);
    }
    int packed = run.features.write_copy(run, entry, copy);
    if (packed < 0 || (!packed && !write_image(run, entry))) return failed_at(line::sweep_write);
    if (!run.features.after_write(run, entry, copy)) return failed_at(line::sweep_write);
    if (!print_progress(run, line::sweep_progress, false)) {
        return failed_at(line::sweep_progress);
    }
    return true;
}

// --angles and --random: `angle` takes each listed text in turn (the copy's name shows it as
// written; the rotation reads its float), from the entry's own list of copy angles.
bool run_listed_sweep(job &run, entry_state &entry) {
    const driver_names &n = names();
    int in_place = run.compare_names(n.in_dir, n.out_dir, Py_EQ);
    if (in_place < 0) return failed_at(line::case_test);
    object angles = copy_angles(run, in_place == 1);
    if (!angles) return failed_at(line::sweep_test);
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(angles.ptr()); ++k) {
        if (PyErr_CheckSignals() < 0) return failed_at(line::sweep_test);
        if (!run.scope.store(n.angle, PyList_GET_ITEM(angles.ptr(), k))) {
            return failed_at(line::sweep_test);
        }
        if (!sweep_at_angle(run, entry)) return false;
    }
    return true;
}

}  // namespace

bool run_angle_sweep(job &run, entry_state &entry) {
    object listed = listed_angles(run);
    if (!listed) return failed_at(line::sweep_test);
    if (listed.ptr() != Py_None) return run_listed_sweep(run, entry);
    for (;;) {
        int more = below_full_turn(run);
        if (more < 0) return failed_at(line::sweep_test);
        if (!more) return true;
        if (!sweep_at_angle(run, entry)) return false;
        if (!advance(run)) return failed_at(line::sweep_advance);
    }
}

}  // namespace driver
