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

// Without the option, where the entry's image could not be read (`img` is None) and standard
// error is a terminal: one line naming the file and --skip-unreadable, before the run's own
// exception.
void note_no_image(const job &run);

}  // namespace driver
