// The points of the statements called over the run's features, in the order of their registration.
#include "driver/feature.h"


namespace driver {

using host::handle;
using host::object;

object feature::skip_reason(const job &, entry_state &) { return host::borrow_reference(Py_None); }

void feature_list::add(std::unique_ptr<feature> added) {
    added->place = features_.size();
    features_.push_back(std::move(added));
}

entry_state feature_list::new_entry(handle position) const {
    entry_state entry;
    entry.position = host::borrow_reference(position.ptr());
    entry.parts.reserve(features_.size());
    for (const auto &each : features_) entry.parts.push_back(each->new_part());
    return entry;
}

// Calls `point` on every feature in turn; false at the first that fails.
#define SWIVEL_EACH_FEATURE(call)                  \
    for (const auto &each : features_) {           \
        if (!each->call) return false;             \
    }                                              \
    return true

bool feature_list::check_set_up(job &run) const { SWIVEL_EACH_FEATURE(check_set_up(run)); }
bool feature_list::take_listing(job &run) const { SWIVEL_EACH_FEATURE(take_listing(run)); }
bool feature_list::set_up(job &run) const { SWIVEL_EACH_FEATURE(set_up(run)); }
bool feature_list::make_folders(const job &run) const { SWIVEL_EACH_FEATURE(make_folders(run)); }
bool feature_list::decide_entry(job &run, entry_state &entry) const {
    SWIVEL_EACH_FEATURE(decide_entry(run, entry, entry.decision));
}
bool feature_list::after_hand_over(job &run, entry_state &entry) const {
    SWIVEL_EACH_FEATURE(after_hand_over(run, entry));
}
bool feature_list::after_turn(job &run, entry_state &entry, copy_state &copy) const {
    SWIVEL_EACH_FEATURE(after_turn(run, entry, copy));
}
bool feature_list::after_restore(job &run, entry_state &entry, copy_state &copy) const {
    SWIVEL_EACH_FEATURE(after_restore(run, entry, copy));
}
bool feature_list::after_write(job &run, entry_state &entry, copy_state &copy) const {
    SWIVEL_EACH_FEATURE(after_write(run, entry, copy));
}
bool feature_list::entry_made(job &run, entry_state &entry) const {
    SWIVEL_EACH_FEATURE(entry_made(run, entry));
}
bool feature_list::batch_made(job &run) const { SWIVEL_EACH_FEATURE(batch_made(run)); }
bool feature_list::entry_finished(job &run, handle position, handle in_file, handle reason) const {
    SWIVEL_EACH_FEATURE(entry_finished(run, position, in_file, reason));
}
bool feature_list::finish(job &run) const { SWIVEL_EACH_FEATURE(finish(run)); }
bool feature_list::copy_files(const job &run, entry_state &entry, bool in_place, handle paths) const {
    SWIVEL_EACH_FEATURE(copy_files(run, entry, in_place, paths));
}
bool feature_list::refuse(const job &run, entry_state &entry) const {
    SWIVEL_EACH_FEATURE(refuse(run, entry));
}
bool feature_list::plan_finished(job &run) const { SWIVEL_EACH_FEATURE(plan_finished(run)); }
bool feature_list::plan(const job &run, entry_state &entry, bool in_place, object &listed) const {
    SWIVEL_EACH_FEATURE(plan(run, entry, in_place, listed));
}

#undef SWIVEL_EACH_FEATURE

bool feature_list::after_read(job &run, entry_state &entry) const {
    for (const auto &each : features_) {
        if (!each->after_read(run, entry)) return false;
        if (entry.skip_reason) return true;
    }
    return true;
}

object feature_list::skip_reason(const job &run, entry_state &entry) const {
    for (const auto &each : features_) {
        object reason = each->skip_reason(run, entry);
        if (!reason || reason.ptr() != Py_None) return reason;
    }
    return host::borrow_reference(Py_None);
}

int feature_list::write_copy(job &run, entry_state &entry, copy_state &copy) const {
    for (const auto &each : features_) {
        int taken = each->write_copy(run, entry, copy);
        if (taken != 0) {
            copy.packed = taken > 0;
            return taken;
        }
    }
    return 0;
}

}  // namespace driver
