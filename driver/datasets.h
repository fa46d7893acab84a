// Data sets: a `-r` run's listing of a tree and its folders mirrored under the output directory.
#pragma once

#include "host/object.h"

namespace driver {

struct job;

// The listing of a `-r` run: its entries (paths under in_dir, in the tree's order), its
// folders kept in `run.folders`.
host::object list_tree(job &run);

// A `-r` run's folders made under out_dir, before the first copy is written.
bool make_mirrored_folders(const job &run);

}  // namespace driver
