// What the batch run shares between its stretches: the namespace, its settings, the inputs it protects, where progress goes.
#pragma once

#include "driver/entry.h"
#include "driver/feature.h"
#include "driver/folder_lock.h"
#include "driver/names.h"
#include "driver/progress.h"
#include "host/calls.h"
#include "host/namespace.h"

#include <initializer_list>
#include <memory>

// The rule for source lines in driver/: a function that stands for one statement of the batch
// (or for a step of one) returns false with the exception set and records nothing; the
// function that runs the statements in their order records the statement's line
// (runtime::failed_at) once, where it calls it: set_up, run_file_loop, run_entry and its
// prepare_entry, check_entry_at, run_angle_sweep, check_before_writing and its checks of one
// entry, and run_distributed with its applying of the workers' results.

namespace driver {

// How the run shows its progress (`--progress`); lines for a run without the command.
enum class progress_mode { lines, bar, none };

// The data-set options of the run's settings, read once per job; all false for a run
// without the command.
struct run_options {
    bool recursive = false;        // -r: the listing is a tree
    bool skip_unreadable = false;  // an entry the reader or the entry checks refuse is skipped
    bool dry_run = false;          // the plan printed, nothing written
    bool resume = false;           // the interrupted run of these arguments finished
    bool masks = false;            // --masks: each copy has a mask copy beside it
    bool shards = false;           // --shards: the copies packed into shards
    progress_mode progress = progress_mode::lines;
};

// The state of one run; an entry's own state is its entry_state (driver/entry.h), made for
// each entry.
struct job {
    // The module namespace under the namespace rule: every name of the run lives there.
    host::name_scope scope;

    // The run's `_swivel_command.settings.Settings`, as the command read them; empty for a
    // run without the command (the module imported under the name "__main__").
    host::object settings;

    // The entries of the listing, each mapped to its position, when the output directory is
    // the input directory (by its real path, whatever the strings): the sweep never writes
    // over one that is still unread. Empty when the directories differ, and in a worker,
    // whose command checked every output name against them before anything was written and
    // holds back an entry that writes over an earlier one until that one is complete.
    host::object protected_names;

    run_options options;

    // The run's features, registered by read_options (driver/features.cpp).
    feature_list features;

    // Where the progress lines go; chosen by read_options, a worker's own in a worker.
    std::unique_ptr<progress_reporter> progress;

    // A `-r` run's folders under the input directory (paths relative to it), for the output
    // directory to mirror; empty otherwise and in a worker.
    host::object folders;

    // Where the set-up takes the lock of a folder it works on in place; null in a worker,
    // whose command holds it.
    folder_lock *lock = nullptr;

    // os.path.<function>, `os` looked up and `path` fetched anew.
    host::object path_function(host::handle function_name) const;

    // The truth of `left <op> right`, both names looked up in that order: 1, 0, or -1 with
    // the exception set.
    int compare_names(host::handle left, host::handle right, int op) const;
};

// A job over the module namespace of the module state.
job module_job();

// `options` read from `run.settings` (left false when it is empty). False with the exception
// set.
bool read_options(job &run);

// _swivel_command.<module_name>.<function_name>(*arguments), the module imported anew.
host::object call_command_module(const char *module_name, const char *function_name,
                                 std::initializer_list<host::handle> arguments);

// The same for a step whose refusal is the run's own, reported at the statement that takes
// the step: a failure's exception keeps no traceback of the module's code.
host::object call_command_step(const char *module_name, const char *function_name,
                               std::initializer_list<host::handle> arguments);

// The listing of a `-r` run: its entries (paths under in_dir, in the tree's order), its
// folders kept in `run.folders`.
host::object list_tree(job &run);

// A `-r` run's folders made under out_dir, before the first copy is written.
bool make_mirrored_folders(const job &run);

// The reason why the entry at `in_file` would be refused by the checks before its read, as a
// host string, or None when it would not be; empty with the exception set.
host::object entry_refusal_reason(const job &run);

// The command's side of the entry at `position` finished, run (`reason` empty) or skipped (why): the
// features' (the skip named on standard error and counted) and the progress's.
bool entry_finished(job &run, host::handle position, host::handle in_file, host::handle reason);

// The progress started, before the first entry.
bool start_progress(job &run);

// The end of the command's run: the progress closed, then, for a run that succeeded, the
// features' ends (--skip-unreadable's closing line of the counts). A pending exception is kept.
bool finish_run(job &run, bool succeeded);

// format_text.format(*values), for the texts of runtime/state.h.
host::object formatted(host::handle format_text, std::initializer_list<host::handle> values);

// os.path.join(directory, file): the one join of the batch's paths. In the statement's order
// of evaluation: `os`, `path` and `join` fetched anew, the directory looked up under
// `directory_name`, then `file_part()` (a new reference, or empty with the exception set).
template <typename FilePart>
host::object joined_with(const job &run, host::handle directory_name, FilePart file_part) {
    host::object join = run.path_function(names().join);
    if (!join) return {};
    host::object directory = run.scope.lookup(directory_name);
    if (!directory) return {};
    host::object file = file_part();
    if (!file) return {};
    return host::call(join, {directory, file});
}

// The join with a file name already at hand.
inline host::object joined(const job &run, host::handle directory_name, host::handle file_name) {
    return joined_with(run, directory_name,
                       [&] { return host::borrow_reference(file_name.ptr()); });
}

// The angles of the entry's copies (`Settings.angles_for` the namespace's `name` and `ext`):
// the texts that name them, as --angles wrote them or as --random drew them for this entry;
// None for the sweep by the step, in a run without either or without the command's settings.
host::object listed_angles(const job &run);

// 1 when the run's copies are those of STEP (`Settings.sweeps_by_step`; always without the
// command's settings), 0 when --angles or --random name them instead, -1 with the exception set.
int sweeps_by_step(const job &run);

// The angles of the entry's copies in the sweep's order, as a new list: the listed texts, or
// the step's angles from 0 below the full turn; in place without 0, the copy that the
// hand-over makes. The one list that the sweep of listed angles takes and that the refusals,
// the plan and a resume judge an entry by (through copy_names).
host::object copy_angles(const job &run, bool in_place);

// The output names of the entry `name`'s copies at copy_angles, in that order, as a new list.
host::object copy_names(const job &run, host::handle name, bool in_place);

// Lines 41 to 54: command line, output directory, listing.
bool set_up(job &run);

// Lines 55 to 67: every entry in listing order, each followed by its angle sweep.
bool run_file_loop(job &run);

// Lines 55 to 82 for `entry` (made by run.features.new_entry at its position): `i` stored,
// the entry split, checked, read, handed over in place, then swept through the angles.
bool run_entry(job &run, entry_state &entry);

// Lines 55 to 58 without the read: `i` stored, the entry split, its path joined and checked;
// under --skip-unreadable a refusal of the checks is left in `entry.skip_reason` instead.
bool check_entry_at(job &run, entry_state &entry);

// Line 58, before the read: refuses the entry at `in_file` when its name is not valid in the
// file-system encoding (OpenCV cannot take such a path) or when it is no regular file or
// directory (a read of a FIFO or a device can block or never end).
bool check_entry(const job &run);

// The hand-over's move of `in_file` to `out_file`, which never replaces an existing file.
bool move_input(const job &run, host::handle in_file, host::handle out_file);

// The output name of the sweep at `angle` for the entry of stem `name`: "{name}_{angle}.jpg",
// or with --format the extension `Settings.output_extension` gives the namespace's `ext`.
host::object output_name(const job &run, host::handle name, host::handle angle);

// The in-place hand-over's name of the entry `name`: "{}_0.jpg", or with --format "{}_0" and
// the input's own extension (`Settings.hand_over_extension` of the namespace's `ext`).
host::object hand_over_name(const job &run, host::handle name);

// The same for an entry of stem `name` and extension `ext` that is not the namespace's.
host::object hand_over_name_of(const job &run, host::handle name, host::handle ext);

// run.settings.<method>(*arguments); only for a run with the command's settings.
host::object settings_call(const job &run, host::handle method,
                           std::initializer_list<host::handle> arguments);

// 1 when --format has the inputs read unchanged (`Settings.reads_unchanged`), 0 when they are
// read as colour, as always without the command's settings; -1 with the exception set.
int reads_unchanged(const job &run);

// 1 when each copy is written as without --format and --quality (`Settings.writes_plainly`,
// always without the command's settings), 0 when `Settings.encoded` prepares it; -1 with the
// exception set.
int writes_plainly(const job &run);

// The position of the protected input that `out_name` would write over, a new reference,
// or None when it names no input of the run (or the run protects none). Empty with the
// exception set.
host::object protected_input(const job &run, host::handle out_name);

// 1 when `out_name` would write over a protected input that is still unread when the entry
// at position `i` writes (the input's position is later), 0 when not, -1 with the exception
// set. An input already read has had its turn: its copies are made, or are being made by a
// worker that the command lets finish first.
int still_unread(const job &run, host::handle out_name, host::handle i);

// Lines 62 and 79: out_file = os.path.join(out_dir, out_name).
bool join_output_path(const job &run);

// Refuses to write `out_file`: it would replace an input of this run that is still unread.
void refuse_writing_over_input(host::handle out_file);

// Raises the error of a write that failed, for `out_file`.
void raise_write_failure(host::handle out_file);

// True when `path` is the URL of a store ("s3://bucket/prefix"): the statements that touch a
// directory then reach it through `_swivel_command.store` instead of the local calls.
bool is_url(host::handle path);

// _swivel_command.store.<function_name>(*arguments), the module imported anew (a new
// reference).
host::object call_store(const char *function_name, std::initializer_list<host::handle> arguments);

// A path in the output directory under a partial name of this process's own, never used
// before, with `out_file`'s ending: a copy is written there and renamed to `out_file` once
// complete, so that a run killed in the middle of a write leaves no cut-off file under a
// final name.
host::object partial_file(const job &run, host::handle out_file);

// The same in `folder` (a path or URL at hand): a mask copy's partial name lies in the masks'
// output folder, so that its rename stays within one file system.
host::object partial_file_in(const job &run, host::handle folder, host::handle out_file);

// 1 when the listing's `entry` is a partial name (a copy that a killed run did not finish),
// 0 when not, -1 with the exception set.
int is_partial_name(host::handle entry);

// The listing without its partial names: no run takes another's unfinished copy as an input.
// The partial names found are appended to `leftovers`, a list.
host::object without_partial_names(host::handle listing, host::handle leftovers);

// os.rename(partial, out_file); on failure the partial file is removed and the rename's error
// stays set.
bool put_in_place(const job &run, host::handle partial, host::handle out_file);

// Removes the partial file, keeping whatever exception is set; a removal that fails is let be.
void discard_partial(const job &run, host::handle partial);

// Lines 69 to 82: the rotated copies of the entry read into `img`.
bool run_angle_sweep(job &run, entry_state &entry);

// `image` written as the PNG `png_file` in `folder` (a path or URL at hand), through the
// copies' whole-file writer: its partial name lies in `folder`, so that the rename stays
// within one file system.
bool write_png_beside(const job &run, host::handle folder, host::handle png_file,
                      host::handle image);

// For the parallel modes, before anything is written: every refusal that the one-process run
// would meet at an entry, checked for every entry in listing order with the statements and
// lines of that run. Returns a list with, for each entry, the tuple of the earlier positions
// that must be complete before it is written: the last earlier entry that writes its output
// names too (so that the later write wins, as in the one-process run), and the earlier
// inputs that its outputs replace (so that they are read first, as in the one-process run).
host::object check_before_writing(job &run);

// --dry-run: the walk of check_before_writing, printing each entry with the copies it would
// write (the hand-over's name first, in place), each entry it would skip, and each refusal
// it would meet, the walk going on past the entry refused (left as it is). A run that would
// meet a refusal ends with the first one, as the run would. Writes nothing.
bool print_plan(job &run);

}  // namespace driver
