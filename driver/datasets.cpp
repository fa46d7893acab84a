// Data sets: a `-r` run's listing of a tree and its folders mirrored under the output directory.
#include "driver/datasets.h"

#include "driver/command_module.h"
#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/python2_statements.h"

namespace driver {

using host::object;

object list_tree(job &run) {
    object in_dir = run.scope.lookup(names().in_dir);
    if (!in_dir) return {};
    object tree = call_command_module("datasets", "list_tree", {in_dir});
    if (!tree) return {};
    object parts[2];
    if (!host::unpack_exactly(tree, parts, 2)) return {};
    run.folders = parts[1];
    return parts[0];
}

bool make_mirrored_folders(const job &run) {
    if (!run.folders) return true;
    object out_dir = run.scope.lookup(names().out_dir);
    return out_dir &&
           call_command_module("datasets", "make_folders", {out_dir, run.folders});
}

}  // namespace driver
