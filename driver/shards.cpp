// --shards: the points of the statements where the shards take part, each calling `_swivel_command.shards`.
#include "driver/shards.h"

#include "driver/command_module.h"
#include "driver/copy_names.h"
#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/numbers.h"

namespace driver {

namespace {

using host::handle;
using host::object;

// writer.<method>(*arguments), of the process's `shards.ShardWriter`.
object call_writer(handle writer, const char *method, std::initializer_list<handle> arguments) {
    object function = host::steal_reference(PyObject_GetAttrString(writer.ptr(), method));
    if (!function) return {};
    return host::call(function, arguments);
}

// The namespace's directories and step, as `_swivel_command.shards` takes them.
struct shard_values {
    object in_dir, out_dir;
    object step;  // interval_angle; None where --angles or --random name the copies
};

bool read_values(const job &run, shard_values &values) {
    const driver_names &n = names();
    values.in_dir = run.scope.lookup(n.in_dir);
    if (!values.in_dir) return false;
    values.out_dir = run.scope.lookup(n.out_dir);
    if (!values.out_dir) return false;
    int by_step = sweeps_by_step(run);
    if (by_step < 0) return false;
    values.step = by_step ? run.scope.lookup(n.interval_angle) : host::borrow_reference(Py_None);
    return static_cast<bool>(values.step);
}

class shards : public feature {
public:
    // Before the output directory is made: an OUT_DIR holding another run's shards refused.
    bool check_set_up(job &run) override {
        shard_values values;
        if (!read_values(run, values)) return false;
        return static_cast<bool>(call_command_step(
            "shards", "check_output", {run.settings, values.in_dir, values.out_dir, values.step}));
    }

    // The listing final: the run's identity recorded in OUT_DIR and, with --resume, the shards
    // kept whole found; a dry run writes nothing.
    bool set_up(job &run) override {
        // A tree's folders are not made under OUT_DIR: its paths are the samples' keys.
        run.folders.reset();
        if (run.options.dry_run) return true;
        shard_values values;
        if (!read_values(run, values)) return false;
        object entries = run.scope.lookup(names().names);
        if (!entries) return false;
        const Py_ssize_t length = PyObject_Length(entries.ptr());
        if (length < 0) return false;
        object count = host::make_index(length);
        if (!count) return false;
        return static_cast<bool>(
            call_command_step("shards", "start_run",
                              {run.settings, values.in_dir, values.out_dir, values.step, count}));
    }

    // An entry all of whose copies lie in shards that a resumed run keeps is done.
    bool decide_entry(job &run, entry_state &entry, entry_decision &decision) override {
        if (decision != entry_decision::run_whole) return true;
        object process = writer(run);
        if (!process) return false;
        object kept = call_writer(process, "entry_kept", {entry.position});
        if (!kept) return false;
        int done = host::truth(kept);
        if (done < 0) return false;
        if (done) decision = entry_decision::done;
        return true;
    }

    // The copy goes to the process's shard writer, with its mask's copy where --masks gives one
    // and what the features before say of it (its labels).
    int write_copy(job &run, entry_state &entry, copy_state &copy) override {
        const driver_names &n = names();
        object process = writer(run);
        if (!process) return -1;
        object name = run.scope.lookup(n.name);
        if (!name) return -1;
        object ext = run.scope.lookup(n.ext);
        if (!ext) return -1;
        object image = run.scope.lookup(n.rotated_img);
        if (!image) return -1;
        handle mask = copy.mask ? copy.mask.ptr() : Py_None;
        handle fields = copy.sample_fields ? copy.sample_fields.ptr() : Py_None;
        object added = call_writer(process, "add_copy", {entry.position, name, ext, copy.out_name,
                                                         image, copy.angle, mask, fields});
        return added ? 1 : -1;
    }

    // The entry through in this process, run or skipped: a shard whose every entry this
    // process has seen is written.
    bool entry_made(job &run, entry_state &entry) override {
        object process = writer(run);
        return process && call_writer(process, "entry_done", {entry.position});
    }

    // A worker's batch through: the shards it holds a part of written as parts.
    bool batch_made(job &run) override { return flush(run); }

    // The command's side: a skipped entry's copies are no samples of its shards.
    bool entry_finished(job &, handle position, handle, handle reason) override {
        if (!reason) return true;
        if (!skipped_) skipped_ = host::steal_reference(PyList_New(0));
        return skipped_ && PyList_Append(skipped_.ptr(), position.ptr()) == 0;
    }

    // The end of the run: in one process, what it holds written; then the index.
    bool finish(job &run) override {
        if (!flush(run)) return false;
        shard_values values;
        if (!read_values(run, values)) return false;
        object entries = run.scope.lookup(names().num);
        if (!entries) return false;
        if (!skipped_) skipped_ = host::steal_reference(PyList_New(0));
        return skipped_ &&
               call_command_step("shards", "finish_run",
                                 {run.settings, values.out_dir, values.step, entries, skipped_});
    }

    // The dry run: each entry's copy names kept, for the shards' lines at the plan's end.
    bool plan(const job &run, entry_state &entry, bool in_place, object &) override {
        if (!planned_) planned_ = host::steal_reference(PyDict_New());
        if (!planned_) return false;
        object name = run.scope.lookup(names().name);
        if (!name) return false;
        object copies = copy_names(run, name, in_place);
        return copies && PyDict_SetItem(planned_.ptr(), entry.position.ptr(), copies.ptr()) == 0;
    }

    // After the plan's last entry: each shard with its count and its first and last copies.
    bool plan_finished(job &run) override {
        shard_values values;
        if (!read_values(run, values)) return false;
        object entries = run.scope.lookup(names().num);
        if (!entries) return false;
        if (!planned_) planned_ = host::steal_reference(PyDict_New());
        return planned_ && call_command_step("shards", "print_plan",
                                             {run.settings, values.step, entries, planned_});
    }

private:
    // The process's shard writer (`shards.ShardWriter`), made at its first use: in a worker
    // the job of one batch, in one process the run's.
    object writer(const job &run) {
        if (writer_) return writer_;
        shard_values values;
        if (!read_values(run, values)) return {};
        object entries = run.scope.lookup(names().num);
        if (!entries) return {};
        writer_ = call_command_step("shards", "ShardWriter",
                                    {run.settings, values.out_dir, entries, values.step});
        return writer_;
    }

    bool flush(job &) {
        return !writer_ || static_cast<bool>(call_writer(writer_, "flush", {}));
    }

    object writer_;
    object skipped_;  // the command's: the positions of the entries skipped, a list
    object planned_;  // the dry run's: each entry's copy names by position
};

}  // namespace

std::unique_ptr<feature> shards_feature(const job &) { return std::make_unique<shards>(); }

}  // namespace driver
