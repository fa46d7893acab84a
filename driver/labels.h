// Labels turned with their images (--labels): the feature.
#pragma once

#include "driver/feature.h"

#include <memory>

namespace driver {

// The labels feature of a run with --labels: LABELS read and each input's labels found in the
// set-up, each entry's labels read with its image, each copy's YOLO or VOC file written beside
// the copy, and the COCO file of every copy written by the command at the run's end.
std::unique_ptr<feature> labels_feature();

// 1 when the run's settings ask for labels (`Settings.labels`), 0 when not or without the
// command's settings, -1 with the exception set.
int wants_labels(const job &run);

}  // namespace driver
