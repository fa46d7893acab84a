// The run's options, the progress reporter they choose, and the one place where the batch's features are registered: a new feature is a line here.
#include "driver/features.h"

#include "driver/job.h"
#include "driver/labels.h"
#include "driver/names.h"
#include "driver/progress.h"
#include "host/calls.h"
#include "host/strings.h"
#include "driver/masks.h"
#include "driver/resume.h"
#include "driver/shards.h"
#include "driver/skipping.h"

namespace driver {

namespace {

using host::handle;
using host::object;

// settings.<name>'s truth into `flag`.
bool read_flag(handle settings, handle name, bool &flag) {
    object value = host::attribute(settings, name);
    if (!value) return false;
    int truth = host::truth(value);
    if (truth < 0) return false;
    flag = truth > 0;
    return true;
}

// 1 when the run's settings give the option `name` (not None), 0 when they do not or the run
// has none, -1 with the exception set.
int given(const job &run, const char *name) {
    if (!run.settings) return 0;
    object value = host::steal_reference(PyObject_GetAttrString(run.settings.ptr(), name));
    if (!value) return -1;
    return value.ptr() != Py_None;
}

// The feature that `make(run)` makes added to the run's when `wanted` is 1; false with the
// exception set when `wanted` is -1 or the feature cannot be made.
bool add_if(job &run, int wanted, std::unique_ptr<feature> (*make)(const job &)) {
    if (wanted <= 0) return wanted == 0;
    std::unique_ptr<feature> made = make(run);
    if (!made) return false;
    run.features.add(std::move(made));
    return true;
}

}  // namespace

bool read_options(job &run) {
    run.options = run_options();
    if (run.settings) {
        const driver_names &n = names();
        run_options &o = run.options;
        if (!read_flag(run.settings, n.recursive, o.recursive) ||
            !read_flag(run.settings, n.skip_unreadable, o.skip_unreadable) ||
            !read_flag(run.settings, n.dry_run, o.dry_run) ||
            !read_flag(run.settings, n.resume, o.resume)) {
            return false;
        }
        object progress = host::attribute(run.settings, n.progress);
        if (!progress) return false;
        int lines = host::names_equal(progress, n.lines_mode);
        int bar = lines == 0 ? host::names_equal(progress, n.bar_mode) : 0;
        if (lines < 0 || bar < 0) return false;
        o.progress = lines ? progress_mode::lines : bar ? progress_mode::bar : progress_mode::none;
        // A property that builds its keywords anew on every read: read once, not per copy.
        run.rotate_keywords = host::attribute(run.settings, n.rotate_keywords);
        if (!run.rotate_keywords) return false;
    }
    run.progress = chosen_reporter(run);
    return register_features(run);
}

bool register_features(job &run) {
    const run_options &o = run.options;
    // The order is the order of each point's calls: the checks' skips before a mask's, the
    // resumed listing's refusal before the masks' folders, the masks and the labels found
    // before the run is recorded.
    return add_if(run, o.skip_unreadable, skipping_feature) &&
           add_if(run, o.resume, resume_feature) &&
           add_if(run, given(run, "masks"), masks_feature) &&
           add_if(run, given(run, "labels"), labels_feature) &&
           // After the masks and the labels: a copy's mask and labels are at hand when the
           // shards take the copy's write.
           add_if(run, given(run, "shards"), shards_feature) &&
           // A dry run's record writes nothing, but refuses what the run would (a folder
           // of copies).
           add_if(run, run.settings && !o.resume, run_record_feature);
}

}  // namespace driver
