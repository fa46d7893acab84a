// Masks turned with their images: the points of the statements where --masks takes part, each calling `_swivel_command.masks`.
#include "driver/masks.h"

#include "driver/command_module.h"
#include "driver/copy_names.h"
#include "driver/job.h"
#include "driver/names.h"
#include "driver/writers.h"
#include "host/calls.h"

namespace driver {

namespace {

using host::handle;
using host::object;

// A refusal or failure of a mask is the run's own, at the statement whose step it is: every
// call of `_swivel_command.masks` is a step (call_command_step).

// Where the masks' copies go (--masks-out, or the namespace's out_dir).
object output_folder(const job &run) {
    return call_command_step("masks", "output_folder", {run.settings}, run.scope,
                             {names().out_dir});
}

// The name of the mask copy of the entry `name`'s copy at `angle`, "{name}_{angle}.png", and
// of its hand-over's in place, "{name}_0.png": the copy's own name with ".png".
object copy_name(handle name, handle angle) {
    return formatted(names().named_output_format, {name, angle, names().png_extension});
}

object hand_over_name(handle name) {
    return formatted(names().named_hand_over_format, {name, names().png_extension});
}

// The names of the mask copies of the entry `name` in the masks' output folder, as a new
// list: one per copy_angles, and in place the hand-over's first.
object mask_names_of(const job &run, handle name, bool in_place) {
    object angles = copy_angles(run, in_place);
    if (!angles) return {};
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(angles.ptr()); ++k) {
        object mask_name = copy_name(name, PyList_GET_ITEM(angles.ptr(), k));
        // The list's reference to the angle is released for the name's.
        if (!mask_name || PyList_SetItem(angles.ptr(), k, mask_name.release()) < 0) return {};
    }
    if (!in_place) return angles;
    object hand_over = hand_over_name(name);
    if (!hand_over || PyList_Insert(angles.ptr(), 0, hand_over.ptr()) < 0) return {};
    return angles;
}

// `mask` written as the PNG `mask_name` in the masks' output folder, through the copies'
// whole-file writer.
bool write_mask(const job &run, handle mask_name, handle mask) {
    object folder = output_folder(run);
    if (!folder) return false;
    object join = run.path_function(names().join);
    if (!join) return false;
    object mask_file = host::call(join, {folder, mask_name});
    return mask_file && write_png_beside(run, folder, mask_file, mask);
}

// The entry's mask as read (an array of its image's size) and its copy at the angle in
// progress; both empty for an entry whose image read as nothing.
struct mask_part : entry_part {
    object mask;
    object mask_copy;
};

class masks : public feature {
public:
    // Before the output directory is made: the masks' output folder refused where it is
    // IN_DIR or MASK_DIR, and MASK_DIR where it is no directory.
    bool check_set_up(job &run) override {
        const driver_names &n = names();
        return static_cast<bool>(call_command_step("masks", "check_folders", {run.settings},
                                                   run.scope, {n.in_dir, n.out_dir}));
    }

    // Once the listing is final: MASK_DIR listed once into the settings' index of each
    // entry's mask, and the first entry refused for its mask (none, or more than one), but in
    // a dry run, whose plan names each refusal at its entry.
    bool set_up(job &run) override {
        const driver_names &n = names();
        return static_cast<bool>(call_command_step("masks", "prepare", {run.settings}, run.scope,
                                                   {n.in_dir, n.names}));
    }

    // The masks' output folder, with a `-r` run's folders under it.
    bool make_folders(const job &run) override {
        object out_dir = run.scope.lookup(names().out_dir);
        if (!out_dir) return false;
        handle folders = run.folders ? run.folders.ptr() : Py_None;
        return static_cast<bool>(
            call_command_step("masks", "make_folders", {run.settings, out_dir, folders}));
    }

    std::unique_ptr<entry_part> new_part() const override { return std::make_unique<mask_part>(); }

    // An input without a mask is a stray file of a data set of masks.
    object skip_reason(const job &run, entry_state &) override {
        if (!run.options.skip_unreadable) return host::borrow_reference(Py_None);
        return call_command_step("masks", "skip_reason", {run.settings}, run.scope,
                                 {names().name});
    }

    // The mask of the namespace's `name` read and checked against the image `img` (its
    // element type, its size); nothing for an image that read as nothing, which fails at the
    // sweep, or is skipped, as without masks.
    bool after_read(job &run, entry_state &entry) override {
        const driver_names &n = names();
        mask_part &part = part_of<mask_part>(entry);
        part.mask.reset();
        part.mask_copy.reset();
        object img = run.scope.lookup(n.img);
        if (!img) return false;
        if (img.ptr() == Py_None) return true;
        object mask_file =
            call_command_step("masks", "mask_file", {run.settings}, run.scope, {n.name});
        if (!mask_file) return false;
        object in_file = run.scope.lookup(n.in_file);
        if (!in_file) return false;
        part.mask = call_command_step("masks", "read", {mask_file, in_file, img});
        return static_cast<bool>(part.mask);
    }

    // In place the mask is not moved with its input: its 0-degree copy, the mask as read,
    // goes to the masks' output folder under the hand-over's name with ".png". A resumed
    // sweep makes it again with the sweep's: the entry is made again whole.
    bool after_hand_over(job &run, entry_state &entry) override {
        mask_part &part = part_of<mask_part>(entry);
        if (!part.mask) return true;
        object name = run.scope.lookup(names().name);
        if (!name) return false;
        object mask_name = hand_over_name(name);
        return mask_name && write_mask(run, mask_name, part.mask);
    }

    // The mask turned at the copy's angle under the copy's fit.
    bool after_turn(job &run, entry_state &entry, copy_state &copy) override {
        mask_part &part = part_of<mask_part>(entry);
        if (!part.mask) return true;
        object rotate = run.scope.lookup(names().rotate);
        if (!rotate) return false;
        part.mask_copy =
            call_command_step("masks", "turned", {run.settings, rotate, part.mask, copy.angle});
        copy.mask = part.mask_copy;
        return static_cast<bool>(part.mask_copy);
    }

    // The mask's copy brought back to the input's size by the letterbox's placement, as the
    // image's copy was.
    bool after_restore(job &, entry_state &entry, copy_state &copy) override {
        mask_part &part = part_of<mask_part>(entry);
        if (!part.mask) return true;
        part.mask_copy = call_command_step("masks", "restored",
                                           {part.mask_copy, copy.input_width, copy.input_height});
        copy.mask = part.mask_copy;
        return static_cast<bool>(part.mask_copy);
    }

    // "{name}_{angle}.png", right after the image's copy and before its progress line; none
    // where the copy was packed with its mask (the shards).
    bool after_write(job &run, entry_state &entry, copy_state &copy) override {
        mask_part &part = part_of<mask_part>(entry);
        if (!part.mask || copy.packed) return true;
        object name = run.scope.lookup(names().name);
        if (!name) return false;
        object mask_name = copy_name(name, copy.angle);
        return mask_name && write_mask(run, mask_name, part.mask_copy);
    }

    // Done only once every mask copy exists too, the hand-over's among them.
    bool copy_files(const job &run, entry_state &, bool in_place, handle paths) override {
        object name = run.scope.lookup(names().name);
        if (!name) return false;
        object folder = output_folder(run);
        object mask_names = folder ? mask_names_of(run, name, in_place) : object();
        object join = mask_names ? run.path_function(names().join) : object();
        if (!join) return false;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(mask_names.ptr()); ++k) {
            object path = host::call(join, {folder, PyList_GET_ITEM(mask_names.ptr(), k)});
            if (!path || PyList_Append(paths.ptr(), path.ptr()) < 0) return false;
        }
        return true;
    }

    // The entry at `in_file` refused for its mask as the set-up refuses it (a dry run's
    // set-up leaves that to its plan).
    bool refuse(const job &run, entry_state &) override {
        const driver_names &n = names();
        object refusal = call_command_step("masks", "refusal", {run.settings}, run.scope,
                                           {n.in_file, n.name});
        if (!refusal) return false;
        if (refusal.ptr() == Py_None) return true;
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(refusal.ptr())), refusal.ptr());
        return false;
    }

    // ", mask MASK -> COPY COPY ...": the entry's mask and its copies.
    bool plan(const job &run, entry_state &, bool in_place, object &listed) override {
        object name = run.scope.lookup(names().name);
        if (!name) return false;
        object mask_names = mask_names_of(run, name, in_place);
        if (!mask_names) return false;
        object out_dir = run.scope.lookup(names().out_dir);
        if (!out_dir) return false;
        object mask = call_command_step("masks", "plan", {run.settings, out_dir, name, mask_names});
        if (!mask) return false;
        listed = host::steal_reference(PyNumber_Add(listed.ptr(), mask.ptr()));
        return static_cast<bool>(listed);
    }
};

}  // namespace

std::unique_ptr<feature> masks_feature(const job &) { return std::make_unique<masks>(); }

}  // namespace driver
