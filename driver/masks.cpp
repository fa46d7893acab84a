// Masks turned with their images: the statements' steps for --masks, each calling `_swivel_command.masks`.
#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"

namespace driver {

namespace {

using host::handle;
using host::object;

}  // namespace

object call_masks(const char *function_name, std::initializer_list<handle> arguments) {
    object done = call_command_module("masks", function_name, arguments);
    if (!done) {
        // A refusal or failure of a mask is the run's own, at the statement whose step it is:
        // the helper's code is no part of its traceback.
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        Py_XDECREF(traceback);
        PyErr_Restore(type, value, nullptr);
    }
    return done;
}

bool check_mask_folders(const job &run) {
    const driver_names &n = names();
    object in_dir = run.scope.lookup(n.in_dir);
    if (!in_dir) return false;
    object out_dir = run.scope.lookup(n.out_dir);
    if (!out_dir) return false;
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

bool make_mask_folders(const job &run) {
    if (!run.options.masks) return true;
    object out_dir = run.scope.lookup(names().out_dir);
    if (!out_dir) return false;
    handle folders = run.folders ? run.folders.ptr() : Py_None;
    return static_cast<bool>(
        call_masks("make_folders", {run.settings, out_dir, folders}));
}

object mask_skip_reason(const job &run) {
    object name = run.scope.lookup(names().name);
    if (!name) return {};
    return call_masks("skip_reason", {run.settings, name});
}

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
    run.mask_copy = call_masks("restored", {run.mask_copy, width, height});
    return static_cast<bool>(run.mask_copy);
}

}  // namespace driver
