// The folder lock of a run in place: flock(2) on each folder's descriptor.
#include "driver/folder_lock.h"


#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace driver {

folder_lock::~folder_lock() {
    for (int descriptor : descriptors_) ::close(descriptor);
}

int folder_lock::take(const char *folder) {
    int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    // A folder this lock holds already: a second descriptor's flock would meet the first's.
    struct stat wanted;
    if (::fstat(descriptor, &wanted) == 0) {
        for (int held : descriptors_) {
            struct stat own;
            if (::fstat(held, &own) == 0 && own.st_dev == wanted.st_dev &&
                own.st_ino == wanted.st_ino) {
                ::close(descriptor);
                return 1;
            }
        }
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        descriptors_.push_back(descriptor);
        return 1;
    }
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) return 0;
    // A file system without locks (some network mounts) runs as it did before there was one.
    return 1;
}

}  // namespace driver
