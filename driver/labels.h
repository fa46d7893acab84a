// Labels turned with their images (--labels): the feature.
#pragma once

#include "driver/feature.h"

#include <memory>

namespace driver {

struct job;

// The labels feature of a run with --labels: LABELS read and each input's labels found in the
// set-up, each entry's labels read with its image, each copy's YOLO or VOC file written beside
// the copy, and the COCO file of every copy written by the command at the run's end.
std::unique_ptr<feature> labels_feature(const job &run);

}  // namespace driver
