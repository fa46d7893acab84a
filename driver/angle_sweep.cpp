// The angle sweep: one rotated, size-restored JPEG per angle step below the full turn.
#include "driver/job.h"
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

bool rotate(const job &run) {
    const driver_names &n = names();
    object rotate_image = run.scope.lookup(n.rotate_image);
    if (!rotate_image) return false;
    object img = run.scope.lookup(n.img);
    if (!img) return false;
    object angle = run.scope.lookup(n.angle);
    if (!angle) return false;
    object degrees = host::to_float(angle);
    if (!degrees) return false;
    object rotated = host::call(rotate_image, {img, degrees});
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

bool restore_size(const job &run) {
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
    return run.scope.store(n.rotated_img, items[0]) && run.scope.store(n.underscore, items[1]) &&
           run.scope.store(n.underscore, items[2]);
}

bool name_output(const job &run) {
    const driver_names &n = names();
    object name = run.scope.lookup(n.name);
    if (!name) return false;
    object angle = run.scope.lookup(n.angle);
    if (!angle) return false;
    object out_name = output_name(name, angle);
    return out_name && run.scope.store(n.out_name, out_name);
}

// cv2.imencode(".jpg", image), the bytes cv2.imwrite writes to a file of that name, put in
// the store; the store puts them whole (driver/whole_files.cpp has the partial name, for a
// store that cannot).
bool write_to_store(const job &run, handle out_file, handle image) {
    const driver_names &n = names();
    object imencode = run.scope.attribute_of(n.cv2, n.imencode);
    if (!imencode) return false;
    object encoded = host::call(imencode, {n.jpeg_extension, image});
    if (!encoded) return false;
    object items[2];
    if (!host::unpack_exactly(encoded, items, 2)) return false;
    int done = host::truth(items[0]);
    if (done < 0) return false;
    if (!done) {
        raise_write_failure(out_file);
        return false;
    }
    object partial = partial_file(run);
    if (!partial) return false;
    return static_cast<bool>(call_store("write_bytes", {out_file, items[1], partial}));
}

// cv2.imwrite under a partial name, then the rename to `out_file`: the final name holds a
// whole copy or nothing, whenever the run stops.
bool write_local(const job &run, handle imwrite, handle out_file, handle image) {
    object partial = partial_file(run);
    if (!partial) return false;
    object written = host::call(imwrite, {partial, image});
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
bool write_image(const job &run) {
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
        int unread = still_unread(run, out_name, run.position);
        if (unread < 0) return false;
        if (unread) {
            refuse_writing_over_input(out_file);
            return false;
        }
    }
    if (is_url(out_file)) return write_to_store(run, out_file, rotated);
    return write_local(run, imwrite, out_file, rotated);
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

}  // namespace

object output_name(handle name, handle angle) {
    return formatted(names().output_name_format, {name, angle});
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

bool run_angle_sweep(job &run) {
    const driver_names &n = names();
    for (;;) {
        int more = below_full_turn(run);
        if (more < 0) return failed_at(line::sweep_test);
        if (!more) return true;
        if (!store_shape(run, n.img, n.h_inp, n.w_inp)) return failed_at(line::sweep_input_size);
        if (!rotate(run)) return failed_at(line::sweep_rotation);
        if (!store_shape(run, n.rotated_img, n.h_rotated, n.w_rotated)) {
            return failed_at(line::sweep_output_size);
        }
        int changed = size_changed(run);
        if (changed < 0) return failed_at(line::sweep_size_test);
        if (changed && !restore_size(run)) return failed_at(line::sweep_size_restore);
        if (!name_output(run)) return failed_at(line::sweep_output_name);
        if (!join_output_path(run)) return failed_at(line::sweep_output_path);
        if (!write_image(run)) return failed_at(line::sweep_write);
        if (!print_progress(run, line::sweep_progress, false)) {
            return failed_at(line::sweep_progress);
        }
        if (!advance(run)) return failed_at(line::sweep_advance);
    }
}

}  // namespace driver
