// A feature of the batch (masks, resume, skipping, ...): the fixed points of the statements where it takes part.
#pragma once

#include "driver/entry.h"
#include "host/object.h"

#include <memory>
#include <vector>

namespace driver {

struct job;

// Each point is called by the statement that stands where the comment says, with that
// statement's source line recorded by the statement on failure: a feature returns false (or
// an empty reference) with the exception set and records nothing. Every point does nothing
// by default, so a feature implements the points it needs. Features are called in the order
// of their registration (driver/features.cpp).
//
//   set-up (41-54)   check_set_up -> [output directory made] -> take_listing -> set_up
//   main program     make_folders (51), before the first copy
//   an entry         decide_entry (57) -> skip_reason (58) -> after_read (58)
//                    -> after_hand_over (63, in place) -> the sweep's copies
//   a copy           after_turn (71) -> after_restore (76) -> write_copy (80) -> after_write (80)
//   its process      entry_made, once an entry ran or was skipped; batch_made, in a worker
//   the command      entry_finished, once an entry ran or was skipped; finish, at the end
//   resume           copy_files, the files beside the copies that an entry done has made
//   the walk         refuse and plan, for the parallel modes' checks and the dry run's plan;
//                    plan_finished, after the plan's last entry
class feature {
public:
    virtual ~feature() = default;

    // The set-up, before the output directory is made: refusals of the command line.
    virtual bool check_set_up(job &) { return true; }
    // The listing just stored as `names`, before the inputs are protected: it may be replaced.
    virtual bool take_listing(job &) { return true; }
    // The listing final and the inputs protected, before the entry count.
    virtual bool set_up(job &) { return true; }
    // Before the first copy, where a tree's folders are made under the output directory.
    virtual bool make_folders(const job &) { return true; }

    // The feature's own state of a new entry, or null for a feature that keeps none.
    virtual std::unique_ptr<entry_part> new_part() const { return nullptr; }

    // The entry's path joined: how the run takes it. False with the exception set.
    virtual bool decide_entry(job &, entry_state &, entry_decision &) { return true; }
    // Before the read, under --skip-unreadable: why the entry is left untouched (a host
    // string), or None.
    virtual host::object skip_reason(const job &, entry_state &);
    // The entry read into `img` (not called for an entry that a feature skips at its read).
    virtual bool after_read(job &, entry_state &) { return true; }
    // In place, the input moved to its hand-over name (in a resumed sweep, found there).
    virtual bool after_hand_over(job &, entry_state &) { return true; }

    // The copy turned into `rotated_img`, its canvas's size not yet stored.
    virtual bool after_turn(job &, entry_state &, copy_state &) { return true; }
    // The copy brought back to the input's size (only where its size changed).
    virtual bool after_restore(job &, entry_state &, copy_state &) { return true; }
    // The copy's write: 1 where the feature writes the copy itself (the shards), 0 to leave it
    // to the statement's file, -1 with the exception set. The first feature that takes it
    // writes it; `copy.packed` tells the others. A feature before it may leave the write and
    // say what the sample holds of the copy besides (`copy.sample_fields`: the labels).
    virtual int write_copy(job &, entry_state &, copy_state &) { return 0; }
    // The copy's file written, before its progress line: a line printed means every file of
    // the copy exists.
    virtual bool after_write(job &, entry_state &, copy_state &) { return true; }

    // The entry through in the process that ran it (the command in one process, a worker),
    // whether it ran, was done or was skipped.
    virtual bool entry_made(job &, entry_state &) { return true; }
    // A worker's batch through, its entries all made (not called for a batch that failed).
    virtual bool batch_made(job &) { return true; }

    // The command's side of the entry at `position` that ran (`reason` empty) or was skipped
    // (why).
    virtual bool entry_finished(job &, host::handle /*position*/, host::handle /*in_file*/,
                                host::handle /*reason*/) {
        return true;
    }
    // The end of a run whose entries all ran.
    virtual bool finish(job &) { return true; }

    // The paths of the files the feature writes beside the entry's copies, appended to
    // `paths` (a list), those of the hand-over first in place: what a resumed run finds made.
    virtual bool copy_files(const job &, entry_state &, bool /*in_place*/, host::handle /*paths*/) {
        return true;
    }

    // The walk over the listing (driver/refusals.cpp): a refusal the set-up would meet at
    // this entry, which only a dry run's walk reaches. False with the exception set.
    virtual bool refuse(const job &, entry_state &) { return true; }
    // The dry run's line of the entry: `listed` (the copies' names) extended with the
    // feature's own files.
    virtual bool plan(const job &, entry_state &, bool /*in_place*/, host::object & /*listed*/) {
        return true;
    }
    // The dry run's plan printed for every entry, before the run ends.
    virtual bool plan_finished(job &) { return true; }

    // The feature's place among the run's features: its part of an entry is entry.parts[place].
    std::size_t place = 0;

protected:
    // This feature's part of `entry`, as its new_part made it.
    template <typename Part>
    Part &part_of(entry_state &entry) const {
        return static_cast<Part &>(*entry.parts[place]);
    }
};

// The features of one run, in the order of their registration, and the calls of each point
// over all of them (the first failure ends the call).
class feature_list {
public:
    void add(std::unique_ptr<feature> added);
    bool empty() const { return features_.empty(); }

    // A new entry at `position`, with each feature's part.
    entry_state new_entry(host::handle position) const;

    bool check_set_up(job &run) const;
    bool take_listing(job &run) const;
    bool set_up(job &run) const;
    bool make_folders(const job &run) const;
    bool decide_entry(job &run, entry_state &entry) const;
    // The first reason a feature gives, or None.
    host::object skip_reason(const job &run, entry_state &entry) const;
    // Stops at a feature that skips the entry (its `skip_reason` set).
    bool after_read(job &run, entry_state &entry) const;
    bool after_hand_over(job &run, entry_state &entry) const;
    bool after_turn(job &run, entry_state &entry, copy_state &copy) const;
    bool after_restore(job &run, entry_state &entry, copy_state &copy) const;
    // 1 when a feature took the copy's write (`copy.packed` set), 0 when none did.
    int write_copy(job &run, entry_state &entry, copy_state &copy) const;
    bool after_write(job &run, entry_state &entry, copy_state &copy) const;
    bool entry_made(job &run, entry_state &entry) const;
    bool batch_made(job &run) const;
    bool entry_finished(job &run, host::handle position, host::handle in_file,
                        host::handle reason) const;
    bool finish(job &run) const;
    bool copy_files(const job &run, entry_state &entry, bool in_place, host::handle paths) const;
    bool refuse(const job &run, entry_state &entry) const;
    bool plan(const job &run, entry_state &entry, bool in_place, host::object &listed) const;
    bool plan_finished(job &run) const;

private:
    std::vector<std::unique_ptr<feature>> features_;
};

}  // namespace driver
