// Labels turned with their images: the points of the statements where --labels takes part, each calling `_swivel_command.labels`.
#include "driver/labels.h"

#include "driver/command_module.h"
#include "driver/copy_names.h"
#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/python2_statements.h"
#include "host/strings.h"

namespace driver {

namespace {

using host::handle;
using host::object;

object call_labels(const char *function_name, std::initializer_list<handle> arguments) {
    // A refusal or failure of the labels is the run's own, at the statement whose step it is.
    return call_command_step("labels", function_name, arguments);
}

// `swivel.rotation_matrix`, looked up in the namespace as the statements look up rotate: the
// geometry of a copy made by rotate, which the labels follow.
object rotation_matrix(const job &run) { return run.scope.lookup(names().rotation_matrix); }

// The namespace's name, ext, in_file and out_dir, in the order the steps read them.
struct entry_names {
    object name, ext, in_file, out_dir;
};

bool look_up(const job &run, entry_names &found, bool with_in_file) {
    const driver_names &n = names();
    return (found.name = run.scope.lookup(n.name)) && (found.ext = run.scope.lookup(n.ext)) &&
           (!with_in_file || (found.in_file = run.scope.lookup(n.in_file))) &&
           (found.out_dir = run.scope.lookup(n.out_dir));
}

// The entry's labels as read with its image (`_swivel_command.labels.EntryLabels`); empty
// for an entry whose image read as nothing.
struct label_part : entry_part {
    object labels;
};

class labels : public feature {
public:
    // `packed`: the copies go into shards (--shards), whose samples hold their labels.
    explicit labels(bool packed) : packed_(packed) {}

    // Before the output directory is made: the labels' output refused where it is IN_DIR or
    // LABELS.
    bool check_set_up(job &run) override {
        const driver_names &n = names();
        object in_dir = run.scope.lookup(n.in_dir);
        if (!in_dir) return false;
        object out_dir = run.scope.lookup(n.out_dir);
        if (!out_dir) return false;
        return static_cast<bool>(call_labels("check_folders", {run.settings, in_dir, out_dir}));
    }

    // Once the listing is final: LABELS read, its format found, and the first entry without
    // labels refused, but in a dry run, whose plan names each refusal at its entry.
    bool set_up(job &run) override {
        const driver_names &n = names();
        object in_dir = run.scope.lookup(n.in_dir);
        if (!in_dir) return false;
        object entries = run.scope.lookup(n.names);
        if (!entries) return false;
        return static_cast<bool>(call_labels("prepare", {run.settings, in_dir, entries}));
    }

    bool make_folders(const job &run) override {
        object out_dir = run.scope.lookup(names().out_dir);
        if (!out_dir) return false;
        handle folders = run.folders ? run.folders.ptr() : Py_None;
        return static_cast<bool>(call_labels("make_folders", {run.settings, out_dir, folders}));
    }

    std::unique_ptr<entry_part> new_part() const override {
        return std::make_unique<label_part>();
    }

    // An input without labels is a stray file of a labelled data set.
    object skip_reason(const job &run, entry_state &) override {
        if (!run.options.skip_unreadable) return host::borrow_reference(Py_None);
        entry_names found;
        if (!look_up(run, found, true)) return {};
        return call_labels("skip_reason", {run.settings, found.in_file, found.name, found.ext});
    }

    // The entry's labels read and checked against the image `img`; with --skip-unreadable,
    // labels that do not read leave the entry untouched, named as a stray file is.
    bool after_read(job &run, entry_state &entry) override {
        label_part &part = part_of<label_part>(entry);
        object img = run.scope.lookup(names().img);
        if (!img) return false;
        if (img.ptr() == Py_None) return true;
        entry_names found;
        if (!look_up(run, found, true)) return false;
        object read = call_labels("read", {run.settings, found.name, found.ext, found.in_file,
                                           img});
        if (!read) return false;
        if (host::is_keyword_string(read)) {
            entry.skip_reason = std::move(read);
            return true;
        }
        part.labels = std::move(read);
        return true;
    }

    // In place the input is its own copy at 0: its labels are the input's, in the labels'
    // output under the hand-over's name.
    bool after_hand_over(job &run, entry_state &entry) override {
        label_part &part = part_of<label_part>(entry);
        if (!part.labels) return true;
        entry_names found;
        if (!look_up(run, found, false)) return false;
        object out_name = hand_over_name(run, found.name);
        return out_name && write_copy(run, part, found.out_dir, out_name, Py_None);
    }

    // With --shards, the copy's labels handed to the shards (registered after the labels),
    // which pack them into the copy's sample: the labels take no write of their own.
    int write_copy(job &run, entry_state &entry, copy_state &copy) override {
        label_part &part = part_of<label_part>(entry);
        if (!packed_ || !part.labels) return 0;
        entry_names found;
        if (!look_up(run, found, false)) return -1;
        object matrix = rotation_matrix(run);
        copy.sample_fields =
            matrix ? call_labels("sample_fields", {run.settings, matrix, part.labels, found.name,
                                                   found.ext, copy.out_name, copy.angle})
                   : object();
        return copy.sample_fields ? 0 : -1;
    }

    // The copy's YOLO or VOC file, right after the copy and before its progress line; none
    // where the copy was packed with its labels (the shards).
    bool after_write(job &run, entry_state &entry, copy_state &copy) override {
        label_part &part = part_of<label_part>(entry);
        if (!part.labels || copy.packed) return true;
        object out_dir = run.scope.lookup(names().out_dir);
        return out_dir && write_copy(run, part, out_dir, copy.out_name, copy.angle);
    }

    // COCO, in the command: each entry that ran added to the copies' document as it ends,
    // with its copies' names and angles (the hand-over's first in place). The entries end
    // in listing order in every mode, one call each, so the document's order is the
    // listing's, and its work is done while the workers turn the next entries.
    bool entry_finished(job &run, handle, handle, handle reason) override {
        if (!document && !start_document(run)) return false;
        if (document.ptr() == Py_None) return true;
        Py_ssize_t index = finished++;
        if (reason) return true;
        if (index >= PyList_GET_SIZE(listing.ptr())) {
            PyErr_SetString(PyExc_SystemError, "an entry finished past the listing's end");
            return false;
        }
        handle entry = PyList_GET_ITEM(listing.ptr(), index);
        object made = copies_of(run, entry);
        object matrix = made ? rotation_matrix(run) : object();
        return matrix &&
               call_labels("add_entry", {run.settings, matrix, document, entry, made});
    }

    // The end of the run, in the command: the COCO file of every copy, written whole.
    bool finish(job &run) override {
        if (!document && !start_document(run)) return false;
        object out_dir = run.scope.lookup(names().out_dir);
        return out_dir && call_labels("finish", {run.settings, out_dir, document});
    }

    // Done only once every copy's label file exists too (YOLO, VOC), the hand-over's among
    // them.
    bool copy_files(const job &run, entry_state &, bool in_place, handle paths) override {
        entry_names found;
        if (!look_up(run, found, false)) return false;
        object made = out_names(run, found.name, in_place);
        if (!made) return false;
        object files = call_labels("copy_files", {run.settings, found.out_dir, made});
        if (!files) return false;
        object extended = host::steal_reference(PySequence_InPlaceConcat(paths.ptr(),
                                                                          files.ptr()));
        return static_cast<bool>(extended);
    }

    // The entry at `in_file` refused for its labels as the set-up refuses it (a dry run's
    // set-up leaves that to its plan).
    bool refuse(const job &run, entry_state &) override {
        entry_names found;
        if (!look_up(run, found, true)) return false;
        object refusal = call_labels("refusal", {run.settings, found.in_file, found.name,
                                                 found.ext});
        if (!refusal) return false;
        if (refusal.ptr() == Py_None) return true;
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(refusal.ptr())), refusal.ptr());
        return false;
    }

    // ", labels LABELS -> FILE FILE ...": the entry's labels and where its copies' go.
    bool plan(const job &run, entry_state &, bool in_place, object &listed) override {
        entry_names found;
        if (!look_up(run, found, false)) return false;
        object made = out_names(run, found.name, in_place);
        if (!made) return false;
        object text = call_labels("plan", {run.settings, found.out_dir, found.name, found.ext,
                                           made});
        if (!text) return false;
        listed = host::steal_reference(PyNumber_Add(listed.ptr(), text.ptr()));
        return static_cast<bool>(listed);
    }

private:
    const bool packed_;

    // The command's, made at the first entry's end (the parallel modes run their entries
    // under a job of their own, after the set-up's): the listing as a list, whether the run
    // is in place, the COCO document of the copies (None for YOLO and VOC), and the count
    // of entries finished.
    object listing;
    bool in_place = false;
    object document;
    Py_ssize_t finished = 0;

    bool start_document(const job &run) {
        const driver_names &n = names();
        int same = run.compare_names(n.in_dir, n.out_dir, Py_EQ);
        if (same < 0) return false;
        in_place = same == 1;
        object entries = run.scope.lookup(n.names);
        if (!entries) return false;
        listing = host::steal_reference(PySequence_List(entries.ptr()));
        return listing && (document = call_labels("document", {run.settings}));
    }

    bool write_copy(const job &run, const label_part &part, handle out_dir, handle out_name,
                    handle angle) {
        object matrix = rotation_matrix(run);
        return matrix && call_labels("write_copy", {run.settings, matrix, part.labels, out_dir,
                                                    out_name, angle});
    }

    // The copies' names of the namespace's entry, the hand-over's first in place.
    static object out_names(const job &run, handle name, bool in_place) {
        object made = copy_names(run, name, in_place);
        if (!made || !in_place) return made;
        object hand_over = hand_over_name(run, name);
        if (!hand_over || PyList_Insert(made.ptr(), 0, hand_over.ptr()) < 0) return {};
        return made;
    }

    // [(out_name, angle), ...] of the listing's `entry`, (hand-over, None) first in place:
    // the entry's name and ext stored as its name split stores them, which the copies'
    // names and angles are read from.
    object copies_of(job &run, handle entry) const {
        const driver_names &n = names();
        object splitext = run.path_function(n.splitext);
        object split = splitext ? host::call(splitext, {entry}) : object();
        object parts[2];
        if (!split || !host::unpack_exactly(split, parts, 2) ||
            !run.scope.store(n.name, parts[0]) || !run.scope.store(n.ext, parts[1])) {
            return {};
        }
        object angles = copy_angles(run, in_place);
        object made = angles ? copy_names(run, parts[0], in_place) : object();
        object result = made ? host::steal_reference(PyList_New(0)) : object();
        if (!result) return {};
        if (in_place) {
            object hand_over = hand_over_name(run, parts[0]);
            object pair = hand_over ? host::make_tuple({hand_over, Py_None}) : object();
            if (!pair || PyList_Append(result.ptr(), pair.ptr()) < 0) return {};
        }
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(made.ptr()); ++k) {
            object pair = host::make_tuple(
                {PyList_GET_ITEM(made.ptr(), k), PyList_GET_ITEM(angles.ptr(), k)});
            if (!pair || PyList_Append(result.ptr(), pair.ptr()) < 0) return {};
        }
        return result;
    }
};

}  // namespace

std::unique_ptr<feature> labels_feature(const job &run) {
    object kind = host::steal_reference(PyObject_GetAttrString(run.settings.ptr(), "shards"));
    if (!kind) return nullptr;
    return std::make_unique<labels>(kind.ptr() != Py_None);
}

}  // namespace driver
