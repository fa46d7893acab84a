// The names of an entry's copies: their angles, the output and hand-over names, and the output path.
#include "driver/copy_names.h"

#include "driver/job.h"
#include "driver/names.h"
#include "driver/settings.h"
#include "host/calls.h"

namespace driver {

using host::handle;
using host::object;

namespace {

// The namespace's `ext` through `Settings.<method>`: the extension a name takes.
object extension_of(const job &run, handle method) {
    object ext = run.scope.lookup(names().ext);
    if (!ext) return {};
    return settings_call(run, method, {ext});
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


bool join_output_path(const job &run) {
    const driver_names &n = names();
    object out_file = joined_with(run, n.out_dir, [&] { return run.scope.lookup(n.out_name); });
    return out_file && run.scope.store(n.out_file, out_file);
}


}  // namespace driver
