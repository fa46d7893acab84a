// The lock of a folder that a run works on in place: one run at a time hands its inputs over and writes beside them.
#pragma once

#include <vector>

namespace driver {

// Exclusive flock(2)s on folders' own descriptors (no file is made in a folder, which the
// listing would take as an input), held until the owner of the batch ends: a run in place
// holds its folder and, with -r, every folder of its tree, so that a run in place inside the
// tree, or above it, finds one of them taken. Worker processes forked after they were taken
// hold them too, so that the folders count as in use until the last of them has gone.
class folder_lock {
public:
    folder_lock() = default;
    folder_lock(const folder_lock &) = delete;
    folder_lock &operator=(const folder_lock &) = delete;
    ~folder_lock();

    // 1 when taken (already held by this lock, or on a file system that cannot lock, where
    // the run goes on as before), 0 when another process holds it, -1 with errno set when the
    // folder cannot be opened.
    int take(const char *folder);

    bool held() const { return !descriptors_.empty(); }

private:
    std::vector<int> descriptors_;
};

}  // namespace driver
