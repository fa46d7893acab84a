// --shards: the feature that packs the copies into WebDataset tar or Parquet shards in place of a file each.
#pragma once

#include "driver/feature.h"

#include <memory>

namespace driver {

struct job;

// The shards feature of a run with --shards (`_swivel_command.shards` does the packing): the
// output refused where it holds another run's shards, each copy handed to the process's
// shard writer instead of its file, the shards kept by a resume judged, the index written at
// the end, and the dry run's shards listed.
std::unique_ptr<feature> shards_feature(const job &run);

}  // namespace driver
