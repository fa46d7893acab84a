// Whole files only: every copy is written under a partial name of its own and renamed into place once complete; the listing passes partial names over.
#pragma once

#include "host/object.h"

namespace driver {

struct job;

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

}  // namespace driver
