// The folder lock of a run in place: flock(2) on the folder's descriptor.
#include "driver/folder_lock.h"


#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace driver {

folder_lock::~folder_lock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

int folder_lock::take(const char *folder) {
    if (descriptor_ >= 0) return 1;
    int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        descriptor_ = descriptor;
        return 1;
    }
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) return 0;
    // A file system without locks (some network mounts) runs as it did before there was one.
    return 1;
}

}  // namespace driver
