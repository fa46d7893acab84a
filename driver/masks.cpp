// Masks turned with their images: the statements' steps for --masks, each calling `_swivel_command.masks`.
#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"

namespace driver {

namespace {

using host::handle;
using host::object;

}  // namespace

// The one way from these steps to the Python side. An empty object means the call failed and its
// exception is pending, which callers pass on as an empty object or false. None is a real object
// and counts as success.
object call_masks(const char *function_name, std::initializer_list<handle> arguments) {
    // A refusal or failure of a mask is the run's own, at the statement whose step it is.
    return call_command_step("masks", function_name, arguments);
}

object mask_output_folder(const job &run) {
    object out_dir = run.scope.lookup(names().out_dir);
    if (!out_dir) return {};
    return call_masks("output_folder", {run.settings, out_dir});
}

object mask_copy_name(handle name, handle angle) {
    return formatted(names().named_output_format, {name, angle, names().png_extension});
}

object mask_hand_over_name(handle name) {
    return formatted(names().named_hand_over_format, {name, names().png_extension});
}

// Overwrites the list from copy_angles with names, so order and length carry over. For name cat
// and angles 90 and 180 the list becomes cat_90.png, cat_180.png, and in place cat_0.png goes in
// front, as the hand-over comes before the sweep.
object mask_copy_names(const job &run, handle name, bool in_place) {
    object angles = copy_angles(run, in_place);
    if (!angles) return {};
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(angles.ptr()); ++k) {
        // PyList_SetItem takes over the reference even when it fails, hence release(); the
        // PyList_Insert below takes its own, so the hand-over name is passed unreleased.
        object mask_name = mask_copy_name(name, PyList_GET_ITEM(angles.ptr(), k));
        // The list's reference to the angle is released for the name's.
        if (!mask_name || PyList_SetItem(angles.ptr(), k, mask_name.release()) < 0) return {};
    }
    if (!in_place) return angles;
    object hand_over = mask_hand_over_name(name);
    if (!hand_over || PyList_Insert(angles.ptr(), 0, hand_over.ptr()) < 0) return {};
    return angles;
}

bool check_mask_folders(const job &run) {
    const driver_names &n = names();
    object in_dir = run.scope.lookup(n.in_dir);
    if (!in_dir) return false;
    object out_dir = run.scope.lookup(n.out_dir);
    if (!out_dir) return false;
    // Only success of the call counts: a returned None or False still gives true.
    return static_cast<bool>(
        call_masks("check_folders", {run.settings, in_dir, out_dir}));
}

bool prepare_masks(const job &run) {
    const driver_names &n = names();
    object in_dir = run.scope.lookup(n.in_dir);
    if (!in_dir) return false;
    object entries = run.scope.lookup(n.names);
    if (!entries) return false;
    return static_cast<bool>(
        call_masks("prepare", {run.settings, in_dir, entries}));
}

// The Python step returns its refusal instead of raising it: None lets the entry pass, an
// exception object is raised here under its own type. False therefore means either a refusal or a
// failed call, with the exception set in both cases.
bool refuse_for_mask(const job &run) {
    const driver_names &n = names();
    object in_file = run.scope.lookup(n.in_file);
    if (!in_file) return false;
    object name = run.scope.lookup(n.name);
    if (!name) return false;
    object refusal = call_masks("refusal", {run.settings, in_file, name});
    if (!refusal) return false;
    if (refusal.ptr() == Py_None) return true;
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(refusal.ptr())), refusal.ptr());
    return false;
}

// print_entry_plan adds the result to the entry's joined copy names with PyNumber_Add, so the
// Python step has to return text.
object mask_plan(const job &run, bool in_place) {
    object name = run.scope.lookup(names().name);
    if (!name) return {};
    object mask_names = mask_copy_names(run, name, in_place);
    if (!mask_names) return {};
    object out_dir = run.scope.lookup(names().out_dir);
    if (!out_dir) return {};
    return call_masks("plan", {run.settings, out_dir, name, mask_names});
}

bool make_mask_folders(const job &run) {
    if (!run.options.masks) return true;
    object out_dir = run.scope.lookup(names().out_dir);
    if (!out_dir) return false;
    // An unset run.folders is handed over as None, since an empty handle is no valid call
    // argument.
    handle folders = run.folders ? run.folders.ptr() : Py_None;
    return static_cast<bool>(
        call_masks("make_folders", {run.settings, out_dir, folders}));
}

object mask_skip_reason(const job &run) {
    object name = run.scope.lookup(names().name);
    if (!name) return {};
    return call_masks("skip_reason", {run.settings, name});
}

// Both masks are cleared first, so an early return cannot leave the previous entry's mask behind.
// True does not promise a mask: when img is None, run.mask stays empty.
bool read_mask(job &run) {
    const driver_names &n = names();
    run.mask.reset();
    run.mask_copy.reset();
    object img = run.scope.lookup(n.img);
    if (!img) return false;
    // An entry that reads as no image fails at the sweep, or is skipped, as without masks.
    if (img.ptr() == Py_None) return true;
    object name = run.scope.lookup(n.name);
    if (!name) return false;
    object mask_file = call_masks("mask_file", {run.settings, name});
    if (!mask_file) return false;
    object in_file = run.scope.lookup(n.in_file);
    if (!in_file) return false;
    run.mask = call_masks("read", {mask_file, in_file, img});
    return static_cast<bool>(run.mask);
}

// Needs the run.mask that read_mask filled. Each turn starts from that mask and not from the last
// mask_copy, so successive angles do not add up.
bool turn_mask(job &run) {
    const driver_names &n = names();
    object rotate = run.scope.lookup(n.rotate);
    if (!rotate) return false;
    object angle = run.scope.lookup(n.angle);
    if (!angle) return false;
    run.mask_copy = call_masks("turned", {run.settings, rotate, run.mask, angle});
    return static_cast<bool>(run.mask_copy);
}

bool restore_mask(job &run) {
    const driver_names &n = names();
    object width = run.scope.lookup(n.w_inp);
    if (!width) return false;
    object height = run.scope.lookup(n.h_inp);
    if (!height) return false;
    // Takes the copy turn_mask left and replaces it with the result; a failure leaves mask_copy
    // empty.
    run.mask_copy = call_masks("restored", {run.mask_copy, width, height});
    return static_cast<bool>(run.mask_copy);
}

}  // namespace driver
