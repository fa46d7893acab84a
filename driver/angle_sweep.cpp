// The angle sweep: one rotated, size-restored JPEG per angle step below the full turn.
#include "driver/job.h"
#include "driver/progress.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/numbers.h"
#include "host/python2_statements.h"
#include "runtime/source_lines.h"
#include "driver/names.h"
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

// With --format or --quality: (image, extension, parameters) as `Settings.encoded` prepares
// the copy for the writer, in `items`. False with the exception set.
bool encoded_copy(const job &run, handle image, object (&items)[3]) {
    object out_name = run.scope.lookup(names().out_name);
    if (!out_name) return false;
    object encoded = settings_call(run, names().encoded, {image, out_name});
    return encoded && host::unpack_exactly(encoded, items, 3);
}

// The encoder's bytes put in the store at `out_file`: the store puts them whole
// (driver/whole_files.cpp has the partial name, in `folder`, for a store that cannot). False
// with the exception set, a failure of the encoder included.
bool put_encoded(const job &run, handle folder, handle out_file, handle encoded) {
    object items[2];
    if (!host::unpack_exactly(encoded, items, 2)) return false;
    int done = host::truth(items[0]);
    if (done < 0) return false;
    if (!done) {
        raise_write_failure(out_file);
        return false;
    }
    object partial = folder ? partial_file_in(run, folder, out_file) : partial_file(run, out_file);
    if (!partial) return false;
    return static_cast<bool>(call_store("write_bytes", {out_file, items[1], partial}));
}

// cv2.imencode(".jpg", image), the bytes cv2.imwrite writes to a file of that name, put in
// the store.
bool write_to_store(const job &run, handle out_file, handle image, int plainly) {
    const driver_names &n = names();
    object imencode = run.scope.attribute_of(n.cv2, n.imencode);
    if (!imencode) return false;
    object encoded;
    if (plainly) {
        encoded = host::call(imencode, {n.jpeg_extension, image});
    } else {
        object copy[3];
        if (!encoded_copy(run, image, copy)) return false;
        encoded = host::call(imencode, {copy[1], copy[0], copy[2]});
    }
    return encoded && put_encoded(run, handle(), out_file, encoded);
}

// cv2.imwrite under a partial name (in `folder`, or the output directory when it is null),
// then the rename to `out_file`: the final name holds a whole copy or nothing, whenever the
// run stops. `parameters` (the encoder's, with --format or --quality) is passed on when it is
// not null.
bool write_local(const job &run, handle folder, handle imwrite, handle out_file, handle image,
                 handle parameters) {
    object partial = folder ? partial_file_in(run, folder, out_file) : partial_file(run, out_file);
    if (!partial) return false;
    object written = parameters ? host::call(imwrite, {partial, image, parameters})
                                : host::call(imwrite, {partial, image});
    if (!written || written.ptr() == Py_False) {
        if (written) raise_write_failure(out_file);
        discard_partial(run, partial);
        return false;
    }
    return put_in_place(run, partial, out_file);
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
            refuse_writing_over_input(out_file);
            return false;
        }
    }
    int plainly = writes_plainly(run);
    if (plainly < 0) return false;
    if (is_url(out_file)) return write_to_store(run, out_file, rotated, plainly);
    if (plainly) return write_local(run, handle(), imwrite, out_file, rotated, handle());
    object copy[3];
    if (!encoded_copy(run, rotated, copy)) return false;
    return write_local(run, handle(), imwrite, out_file, copy[0], copy[2]);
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
    if (!store_shape(run, n.img, n.h_inp, n.w_inp) ||
        !keep(run, n.h_inp, copy.input_height) || !keep(run, n.w_inp, copy.input_width)) {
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

int sweeps_by_step(const job &run) {
    if (!run.settings) return 1;
    object by_step = host::attribute(run.settings, names().sweeps_by_step);
    return by_step ? host::truth(by_step) : -1;
}

object listed_angles(const job &run) {
    if (!run.settings) return host::borrow_reference(Py_None);
    const driver_names &n = names();
    object angles_for = host::attribute(run.settings, n.angles_for);
    if (!angles_for) return {};
    object name = run.scope.lookup(n.name);
    if (!name) return {};
    object ext = run.scope.lookup(n.ext);
    if (!ext) return {};
    return host::call(angles_for, {name, ext});
}

object copy_angles(const job &run, bool in_place) {
    const driver_names &n = names();
    object angles = host::steal_reference(PyList_New(0));
    object listed = angles ? listed_angles(run) : object();
    if (!listed) return {};
    if (listed.ptr() != Py_None) {
        object texts = host::steal_reference(PySequence_Fast(listed.ptr(), "the angles"));
        if (!texts) return {};
        for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(texts.ptr()); ++k) {
            handle text = PySequence_Fast_GET_ITEM(texts.ptr(), k);
            // In place, the input handed over to its 0-degree name is that copy.
            int zero = in_place ? PyObject_RichCompareBool(text.ptr(), n.zero_text.ptr(), Py_EQ)
                                : 0;
            if (zero < 0) return {};
            if (!zero && PyList_Append(angles.ptr(), text.ptr()) < 0) return {};
        }
        return angles;
    }
    object step = run.scope.lookup(n.interval_angle);
    if (!step) return {};
    // The sweep's own statements: from the step in place, where 0 is the hand-over's, else
    // from 0, below the full turn.
    object angle = in_place ? step : n.zero;
    for (;;) {
        int below = PyObject_RichCompareBool(angle.ptr(), n.full_turn.ptr(), Py_LT);
        if (below <= 0) return below < 0 ? object() : angles;
        if (PyList_Append(angles.ptr(), angle.ptr()) < 0) return {};
        angle = host::steal_reference(PyNumber_Add(angle.ptr(), step.ptr()));
        if (!angle) return {};
    }
}

object copy_names(const job &run, handle name, bool in_place) {
    object angles = copy_angles(run, in_place);
    if (!angles) return {};
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(angles.ptr()); ++k) {
        object out_name = output_name(run, name, PyList_GET_ITEM(angles.ptr(), k));
        if (!out_name) return {};
        // The list's reference to the angle is released for the name's.
        if (PyList_SetItem(angles.ptr(), k, out_name.release()) < 0) return {};
    }
    return angles;
}

object settings_call(const job &run, handle method, std::initializer_list<handle> arguments) {
    object function = host::attribute(run.settings, method);
    if (!function) return {};
    return host::call(function, arguments.begin(), arguments.size());
}

namespace {

// The truth of `Settings.<property>`, or `otherwise` for a run without the command's settings.
int settings_truth(const job &run, handle property, int otherwise) {
    if (!run.settings) return otherwise;
    object value = host::attribute(run.settings, property);
    return value ? host::truth(value) : -1;
}

// The namespace's `ext` through `Settings.<method>`: the extension a name takes.
object extension_of(const job &run, handle method) {
    object ext = run.scope.lookup(names().ext);
    if (!ext) return {};
    return settings_call(run, method, {ext});
}

}  // namespace

int reads_unchanged(const job &run) { return settings_truth(run, names().reads_unchanged, 0); }

int writes_plainly(const job &run) { return settings_truth(run, names().writes_plainly, 1); }

object output_name(const job &run, handle name, handle angle) {
    const driver_names &n = names();
    if (!run.settings) return formatted(n.output_name_format, {name, angle});
    object extension = extension_of(run, n.output_extension);
    if (!extension) return {};
    return formatted(n.named_output_format, {name, angle, extension});
}

object hand_over_name_of(const job &run, handle name, handle ext) {
    const driver_names &n = names();
    if (!run.settings) return formatted(n.handover_name_format, {name});
    object extension = settings_call(run, n.hand_over_extension, {ext});
    if (!extension) return {};
    return formatted(n.named_hand_over_format, {name, extension});
}

object hand_over_name(const job &run, handle name) {
    // Without the command's settings the name has no extension of the input's to take.
    object ext = run.settings ? run.scope.lookup(names().ext) : host::borrow_reference(Py_None);
    return ext ? hand_over_name_of(run, name, ext) : object();
}

object protected_input(const job &run, handle out_name) {
    if (!run.protected_names) return host::borrow_reference(Py_None);
    PyObject *position = host::find_in_dict(run.protected_names, out_name);  // borrowed
    if (position == nullptr) {
        if (PyErr_Occurred()) return {};
        return host::borrow_reference(Py_None);
    }
    return host::borrow_reference(position);
}

int still_unread(const job &run, handle out_name, handle i) {
    object position = protected_input(run, out_name);
    if (!position) return -1;
    if (position.ptr() == Py_None) return 0;
    return PyObject_RichCompareBool(position.ptr(), i.ptr(), Py_GT);
}

bool join_output_path(const job &run) {
    const driver_names &n = names();
    object out_file = joined_with(run, n.out_dir, [&] { return run.scope.lookup(n.out_name); });
    return out_file && run.scope.store(n.out_file, out_file);
}

void refuse_writing_over_input(handle out_file) {
    host::raise_showing(host::file_exists_error_type(), "refusing to write ", out_file,
                        ": it is an input of this run");
}

void raise_write_failure(handle out_file) {
    host::raise_showing(PyExc_OSError, "could not write ", out_file,
                        ": the image writer reported a failure");
}

bool write_png_beside(const job &run, handle folder, handle png_file, handle image) {
    const driver_names &n = names();
    if (is_url(png_file)) {
        object imencode = run.scope.attribute_of(n.cv2, n.imencode);
        if (!imencode) return false;
        object encoded = host::call(imencode, {n.png_extension, image});
        return encoded && put_encoded(run, folder, png_file, encoded);
    }
    object imwrite = run.scope.attribute_of(n.cv2, n.imwrite);
    return imwrite && write_local(run, folder, imwrite, png_file, image, handle());
}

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
