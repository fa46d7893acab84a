// The one place where the batch's features are registered: a new feature is a line here.
#include "driver/features.h"

#include "driver/job.h"
#include "driver/masks.h"
#include "driver/resume.h"
#include "driver/shards.h"
#include "driver/skipping.h"

namespace driver {

bool register_features(job &run) {
    const run_options &o = run.options;
    feature_list &features = run.features;
    // The order is the order of each point's calls: the checks' skips before a mask's, the
    // resumed listing's refusal before the masks' folders, the masks found before the run is
    // recorded.
    if (o.skip_unreadable) features.add(skipping_feature());
    if (o.resume) {
        std::unique_ptr<feature> resumed = resume_feature(run);
        if (!resumed) return false;
        features.add(std::move(resumed));
    }
    if (o.masks) features.add(masks_feature());
    // After the masks: a copy's mask is at hand when the shards take the copy's write.
    if (o.shards) features.add(shards_feature());
    if (run.settings && !o.resume && !o.dry_run) features.add(run_record_feature());
    return true;
}

}  // namespace driver
