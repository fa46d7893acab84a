// Whole files only: a copy appears under its final name whole or not at all, from an unnamed file linked into place or from a partial name of its own (in a folder of partial names beside the output directory's copies) put in place once complete; the listing passes partial names over.
#pragma once

#include "host/object.h"

#include <functional>
#include <string>
#include <vector>

namespace driver {

struct job;

// The folders that hold a job's partial names: one in each local directory it writes copies
// into, made at its first copy there and removed when the job ends. A partial name in a
// folder of its own makes the copy's file there, so that the directory that many workers
// write into takes one change per copy (its final name's link), as a plain write does,
// instead of two; they would otherwise queue on its lock.
class partial_folders {
public:
    partial_folders() = default;
    partial_folders(partial_folders &&) = default;
    partial_folders(const partial_folders &) = delete;
    partial_folders &operator=(const partial_folders &) = delete;
    // Removes each folder made, empty by then: a failed write removes its partial file. One
    // that a failure left holding a file stays, for the next run's leftovers.
    ~partial_folders();

    struct folder {
        host::object directory;  // as the job named it
        host::object path;       // the folder's path; empty where it could not be made
        std::string system_path;
    };
    std::vector<folder> made;
};

// A partial name of this process's own, never used before, with `out_file`'s ending, in the
// output directory's partial folder (in the directory itself for a store's URL, or where the
// folder cannot be made): a copy is written there and put in place as `out_file` once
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

// The whole partial file linked as `out_file` and its partial name removed where that name is
// free; else os.rename(partial, out_file). On failure the partial file is removed and the
// rename's error stays set.
bool put_in_place(const job &run, host::handle partial, host::handle out_file);

// The bytes that `encode(extension)` gives (a bytes-like object; None where the encoder
// reports a failure) written as the local `out_file` in one step: a file without a name in
// out_file's directory, linked under the final name once whole, so that no partial name is
// made or removed and a killed writer leaves nothing behind. `extension` is out_file's ending,
// which chooses the encoder as the final name would; a name already there (a rerun's copy) is
// replaced at once, by a partial name's rename within its directory. 1 once out_file holds
// the bytes; 0, with no exception set, where this way cannot be taken (a file system without
// unnamed files, no /proc, the encoder's failure or Exception), for a partial name to do; -1
// with the exception set (a stop or an interrupt in the encoder's call).
int write_unnamed(host::handle out_file, const std::function<host::object(host::handle)> &encode);

// Removes the partial file, keeping whatever exception is set; a removal that fails is let be.
void discard_partial(const job &run, host::handle partial);

// Removes a killed run's leftover partial name: a partial file, or a folder of partial names
// with whatever it holds. Keeps whatever exception is set; a removal that fails is let be.
void discard_leftover(const job &run, host::handle path);

}  // namespace driver
