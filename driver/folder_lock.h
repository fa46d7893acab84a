// The lock of a folder that a run works on in place: one run at a time hands its inputs over and writes beside them.
#pragma once

namespace driver {

// An exclusive flock(2) on the folder's own descriptor (no file is made in the folder, which
// the listing would take as an input), held until the owner of the batch ends. Worker
// processes forked after it was taken hold it too, so that the folder counts as in use until
// the last of them has gone.
class folder_lock {
public:
    folder_lock() = default;
    folder_lock(const folder_lock &) = delete;
    folder_lock &operator=(const folder_lock &) = delete;
    ~folder_lock();

    // 1 when taken (or when the file system cannot lock, where the run goes on as before),
    // 0 when another process holds it, -1 with errno set when the folder cannot be opened.
    int take(const char *folder);

    bool held() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

}  // namespace driver
