// --skip-unreadable: the feature that leaves an entry untouched where its checks or its read refuse it.
#pragma once

#include "driver/feature.h"

#include <memory>

namespace driver {

struct job;

// An entry that the checks before the read refuse, or that reads as no image, is skipped
// instead of ending the run: named on standard error, counted, and the counts closed by the
// line "swivel: N inputs done, M skipped".
std::unique_ptr<feature> skipping_feature(const job &run);

}  // namespace driver
