// --resume: the interrupted run's listing recalled, each entry judged by the files that exist; and the record of every run that a later --resume reads.
#include "driver/resume.h"

#include "driver/command_module.h"
#include "driver/copy_names.h"
#include "driver/job.h"
#include "driver/names.h"
#include "driver/store.h"
#include "host/calls.h"
#include "host/numbers.h"
#include "host/python2_statements.h"

#include <vector>

namespace driver {

namespace {

using host::handle;
using host::object;

// 1 when the file or object at `path` exists, 0 when not, -1 with the exception set.
int exists_at(const job &run, handle path) {
    object found;
    if (is_url(path)) {
        found = call_command_module("store", "exists", {path});
    } else {
        object lexists = run.path_function(names().lexists);
        if (!lexists) return -1;
        found = host::call(lexists, {path});
    }
    if (!found) return -1;
    return host::truth(found);
}

// The stem and the extension of a listing's entry in `parts`, as the name split of the file
// loop gives them.
bool split_entry(const job &run, handle entry, object (&parts)[2]) {
    object splitext = run.path_function(names().splitext);
    if (!splitext) return false;
    object split = host::call(splitext, {entry});
    return split && host::unpack_exactly(split, parts, 2);
}

// The positions that a resume cannot judge by the files that exist: the entries of a stem
// that another entry shares, whose copies have the same names (with an output directory the
// last one's win, and the files cannot tell whose they hold; in place the later ones are
// refused); and, in place, the entries whose hand-over name is itself an input of the
// listing, which may lie there without the hand-over having happened.
object forced_positions(const job &run, handle entries, bool in_place) {
    const Py_ssize_t count = PyList_GET_SIZE(entries.ptr());
    object inputs = host::steal_reference(PySet_New(entries.ptr()));
    object stems = host::steal_reference(PyDict_New());  // stem -> how many entries
    object forced = host::steal_reference(PySet_New(nullptr));
    if (!inputs || !stems || !forced) return {};
    std::vector<object> stem_list;
    for (Py_ssize_t k = 0; k < count; ++k) {
        object parts[2];
        if (!split_entry(run, PyList_GET_ITEM(entries.ptr(), k), parts)) return {};
        object &stem = parts[0];
        if (in_place) {
            object destination = hand_over_name_of(run, stem, parts[1]);
            if (!destination) return {};
            int taken = PySet_Contains(inputs.ptr(), destination.ptr());
            object position = host::make_index(k);
            if (taken < 0 || !position ||
                (taken && PySet_Add(forced.ptr(), position.ptr()) < 0)) {
                return {};
            }
        }
        PyObject *seen = host::find_in_dict(stems, stem);  // borrowed
        if (seen == nullptr && PyErr_Occurred()) return {};
        object total = host::make_index(seen == nullptr ? 1 : PyNumber_AsSsize_t(seen, nullptr) + 1);
        if (!total || PyDict_SetItem(stems.ptr(), stem.ptr(), total.ptr()) < 0) return {};
        stem_list.push_back(stem);
    }
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject *seen = host::find_in_dict(stems, stem_list[k]);
        if (seen == nullptr) return {};
        if (PyNumber_AsSsize_t(seen, nullptr) > 1) {
            object position = host::make_index(k);
            if (!position || PySet_Add(forced.ptr(), position.ptr()) < 0) return {};
        }
    }
    return host::steal_reference(PyFrozenSet_New(forced.ptr()));
}

// 1 when every path of the list `paths` exists, 0 when one is missing, -1 with the exception set.
int all_exist(const job &run, handle paths) {
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(paths.ptr()); ++k) {
        int made = exists_at(run, PyList_GET_ITEM(paths.ptr(), k));
        if (made <= 0) return made;
    }
    return 1;
}

class resume : public feature {
public:
    explicit resume(object forced) : forced_(std::move(forced)) {}

    // Before anything is made: the interrupted run's listing read (refused when no run of
    // these directories is recorded, or when its arguments differ), and the positions that
    // run whole whatever exists found, also given to the settings for the workers.
    bool check_set_up(job &run) override {
        const driver_names &n = names();
        object in_dir = run.scope.lookup(n.in_dir);
        object out_dir = in_dir ? run.scope.lookup(n.out_dir) : object();
        object step = out_dir ? run.scope.lookup(n.interval_angle) : object();
        if (!step) return false;
        // The refusal is the run's own, at its listing: the record's code is no part of it.
        object recalled =
            call_command_step("journal", "recall", {run.settings, in_dir, out_dir, step});
        if (!recalled) return false;
        object entries = host::steal_reference(PySequence_List(recalled.ptr()));
        if (!entries) return false;
        recalled_ = entries;
        int in_place = run.compare_names(n.in_dir, n.out_dir, Py_EQ);
        if (in_place < 0) return false;
        forced_ = forced_positions(run, entries, in_place > 0);
        return forced_ &&
               PyObject_SetAttrString(run.settings.ptr(), "resume_forced", forced_.ptr()) == 0;
    }

    // A resume takes the interrupted run's own listing: in place, the folder now holds that
    // run's copies, which are no inputs.
    bool take_listing(job &run) override { return run.scope.store(names().names, recalled_); }

    bool decide_entry(job &run, entry_state &entry, entry_decision &decision) override {
        int state = judged(run, entry);
        if (state < 0) return false;
        decision = static_cast<entry_decision>(state);
        return true;
    }

private:
    // 1 when the entry's position runs whole whatever exists, 0 when not, -1 on failure.
    int forced(const entry_state &entry) const {
        return PySet_Contains(forced_.ptr(), entry.position.ptr());
    }

    // The entry_decision of the entry (its name split), as an int; -1 with the exception set.
    int judged(const job &run, entry_state &entry) const {
        const driver_names &n = names();
        const int whole = static_cast<int>(entry_decision::run_whole);
        object name = run.scope.lookup(n.name);
        if (!name) return -1;
        int in_place = run.compare_names(n.in_dir, n.out_dir, Py_EQ);
        if (in_place < 0) return -1;
        const int missing =
            static_cast<int>(in_place ? entry_decision::sweep_only : entry_decision::run_whole);
        if (in_place) {
            // An input leaves its name only by its own hand-over; while it lies there, its
            // hand-over's name comes only from that hand-over (the sweep in place starts
            // above 0 degrees), unless the position is forced.
            object in_file = run.scope.lookup(n.in_file);
            if (!in_file) return -1;
            int present = exists_at(run, in_file);
            if (present < 0) return -1;
            if (present) {
                int is_forced = forced(entry);
                if (is_forced != 0) return is_forced < 0 ? -1 : whole;
            }
            object handed = hand_over_name(run, name);
            object path = handed ? joined(run, n.out_dir, handed) : object();
            if (!path) return -1;
            int moved = exists_at(run, path);
            if (moved <= 0) return moved < 0 ? -1 : whole;
            // Both names on a store: a hand-over cut between its copy and its removal. The
            // entry runs whole, so that its own hand-over finishes the cut one (or refuses,
            // naming both, where the bytes differ) instead of leaving the input beside its copy.
            if (present && is_url(in_file)) return whole;
        } else {
            int is_forced = forced(entry);
            if (is_forced != 0) return is_forced < 0 ? -1 : whole;
        }
        object out_names = copy_names(run, name, in_place > 0);
        if (!out_names) return -1;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(out_names.ptr()); ++k) {
            object path = joined(run, n.out_dir, PyList_GET_ITEM(out_names.ptr(), k));
            if (!path) return -1;
            int made = exists_at(run, path);
            if (made < 0) return -1;
            // A copy is missing: every copy is made again, so that none is another run's.
            if (!made) return missing;
        }
        // Done only once the files the features write beside the copies exist too.
        object beside = host::steal_reference(PyList_New(0));
        if (!beside || !run.features.copy_files(run, entry, in_place > 0, beside)) return -1;
        int made = all_exist(run, beside);
        if (made <= 0) return made < 0 ? -1 : missing;
        return static_cast<int>(entry_decision::done);
    }

    object forced_;    // the positions that run whole whatever exists, a frozenset
    object recalled_;  // the interrupted run's listing, which the set-up's listing takes
};

class run_record : public feature {
public:
    // Recorded once the folder's lock is held, so that a run refused for the lock does not
    // replace the record of the run that holds it.
    bool set_up(job &run) override {
        const driver_names &n = names();
        object in_dir = run.scope.lookup(n.in_dir);
        object out_dir = in_dir ? run.scope.lookup(n.out_dir) : object();
        object step = out_dir ? run.scope.lookup(n.interval_angle) : object();
        object entries = step ? run.scope.lookup(n.names) : object();
        if (!entries) return false;
        return static_cast<bool>(call_command_module(
            "journal", "record", {run.settings, in_dir, out_dir, step, entries}));
    }
};

}  // namespace

std::unique_ptr<feature> resume_feature(const job &run) {
    // In a worker the command's set-up found them; the command's own set-up finds them anew.
    object forced =
        host::steal_reference(PyObject_GetAttrString(run.settings.ptr(), "resume_forced"));
    if (!forced) return nullptr;
    return std::make_unique<resume>(std::move(forced));
}

std::unique_ptr<feature> run_record_feature(const job &) { return std::make_unique<run_record>(); }

}  // namespace driver
