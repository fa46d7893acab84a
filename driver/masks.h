// Masks turned with their images (--masks): the feature, and the names of its files.
#pragma once

#include "driver/feature.h"

#include <memory>

namespace driver {

struct job;

// The masks feature of a run with --masks: the masks' folders checked and made in the set-up,
// each entry's mask read with its image, turned, restored and written with each copy.
std::unique_ptr<feature> masks_feature(const job &run);

}  // namespace driver
