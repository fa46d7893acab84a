// The copies' writers: an image encoded as the run's settings say, written whole in a folder or a store, and never over an input still unread.
#include "driver/writers.h"

#include "driver/command_module.h"
#include "driver/job.h"
#include "driver/names.h"
#include "driver/settings.h"
#include "driver/store.h"
#include "driver/whole_files.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/python2_statements.h"

namespace driver {

using host::handle;
using host::object;

namespace {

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
    return static_cast<bool>(call_command_module("store", "write_bytes", {out_file, items[1], partial}));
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

// cv2.imencode(extension, image[, parameters]): the bytes that cv2.imwrite writes to a file of
// that ending; None where the encoder reports a failure.
object encoded_by_opencv(const job &run, handle extension, handle image, handle parameters) {
    object imencode = run.scope.attribute_of(names().cv2, names().imencode);
    if (!imencode) return {};
    object encoded = parameters ? host::call(imencode, {extension, image, parameters})
                                : host::call(imencode, {extension, image});
    object items[2];
    if (!encoded || !host::unpack_exactly(encoded, items, 2)) return {};
    int done = host::truth(items[0]);
    if (done < 0) return {};
    return done ? items[1] : host::borrow_reference(Py_None);
}

// cv2.imwrite under a partial name (in `folder`, or the output directory when it is null),
// then the rename to `out_file`: the final name holds a whole copy or nothing, whenever the
// run stops. `parameters` (the encoder's, with --format or --quality) is passed on when it is
// not null. OpenCV's own writer (a function of the C API, not a stand-in that a program put in
// its place) gives the bytes of cv2.imencode, which then go into an unnamed file linked into
// place, where the file system allows: a partial name costs the directory two more changes.
bool write_local(const job &run, handle folder, handle imwrite, handle out_file, handle image,
                 handle parameters) {
    if (PyCFunction_Check(imwrite.ptr())) {
        int done = write_unnamed(out_file, [&](handle extension) {
            return encoded_by_opencv(run, extension, image, parameters);
        });
        if (done != 0) return done > 0;
    }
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


}  // namespace

bool write_copy(const job &run, handle imwrite, handle out_file, handle image) {
    int plainly = writes_plainly(run);
    if (plainly < 0) return false;
    if (is_url(out_file)) return write_to_store(run, out_file, image, plainly);
    if (plainly) return write_local(run, handle(), imwrite, out_file, image, handle());
    object copy[3];
    if (!encoded_copy(run, image, copy)) return false;
    return write_local(run, handle(), imwrite, out_file, copy[0], copy[2]);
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


void refuse_writing_over_input(handle out_file, handle position) {
    // An input that no hand-over moves says its own refusal, naming both of its paths
    // (datasets.Stays).
    object refusal = host::steal_reference(
        PyObject_CallMethod(position.ptr(), "refusal", "O", out_file.ptr()));
    if (refusal) {
        PyErr_SetObject(host::file_exists_error_type(), refusal.ptr());
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return;
    PyErr_Clear();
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


}  // namespace driver
