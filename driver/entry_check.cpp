// The checks an entry passes before it is read: a name the file system can take, a kind a read ends on.
#include "driver/job.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/strings.h"
#include "driver/names.h"
#include "runtime/state.h"

#include <sys/stat.h>

#include <string>

namespace driver {

namespace {

using host::handle;
using host::object;

// A name that did not decode is held as surrogate escapes on 3.x, and OpenCV crashes on such
// a path; it is refused before anything reads, moves or writes the entry.
bool name_is_valid(const job &run, handle in_file) {
    const driver_names &n = names();
    object encoding_function = run.scope.attribute_of(n.sys, n.getfilesystemencoding);
    if (!encoding_function) return false;
    object encoding = host::call(encoding_function, {});
    if (!encoding) return false;
    int fits = host::encodes_strictly(in_file, encoding);
    if (fits < 0) return false;
    if (!fits) {
        const char *codec = host::text_characters(encoding);
        if (codec == nullptr) return false;
        const std::string after =
            std::string(": its name is not valid in the file-system encoding (") + codec + ")";
        host::raise_showing(PyExc_ValueError, "refusing ", in_file, after.c_str());
        return false;
    }
    return true;
}

// How a refusal names the kind of `mode`; null for the kinds the reader is given.
const char *refused_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return nullptr;
}

// The kind comes from stat, which follows links and never opens the entry: opening a FIFO
// waits for a writer, and a device such as /dev/zero never ends. A regular file and a
// directory go on to the reader (which gives None for a directory), and so does an entry that
// cannot be stated (a dangling link, a loop of links): the reader's own failure names it.
bool kind_is_readable(handle in_file) {
    object path = host::file_system_path(in_file);
    if (!path) return false;
    struct stat status;
    if (::stat(host::bytes_characters(path), &status) != 0) return true;
    const char *kind = refused_kind(status.st_mode);
    if (kind != nullptr) {
        const std::string after =
            std::string(": it is ") + kind + ", not a regular file or a directory";
        host::raise_showing(PyExc_OSError, "refusing to read ", in_file, after.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool check_entry(const job &run) {
    object in_file = run.scope.lookup(names().in_file);
    if (!in_file) return false;
    if (!name_is_valid(run, in_file)) return false;
    // An object of a store is always read to its end; a local stat of its URL would look at
    // a relative path of that spelling instead.
    return is_url(in_file) || kind_is_readable(in_file);
}

}  // namespace driver
