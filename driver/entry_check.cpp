// The checks an entry passes before it is read: a name the file system can take, a kind a read ends on.
#include "driver/entry_check.h"

#include "driver/job.h"
#include "driver/names.h"
#include "driver/store.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/strings.h"
#include "runtime/state.h"

#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace driver {

namespace {

using host::handle;
using host::object;

// Why the entry at `in_file` is refused before it is read, if it is: the refusal's type and
// the text after "refusing " + repr(in_file) (`reason`, from ": " on) or after "refusing to
// read " + repr(in_file), as `read_refusal` tells.
struct refusal {
    PyObject *type = nullptr;  // null: the entry is not refused
    bool read_refusal = false;
    std::string reason;  // without the leading ": "
};

// A name that did not decode is held as surrogate escapes on 3.x, and OpenCV crashes on such
// a path; it is refused before anything reads, moves or writes the entry.
bool check_name(const job &run, handle in_file, refusal &found) {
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
        found.type = PyExc_ValueError;
        found.reason = std::string("its name is not valid in the file-system encoding (") +
                       codec + ")";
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
bool check_kind(const job &run, handle in_file, refusal &found) {
    object path = host::file_system_path(in_file);
    if (!path) return false;
    if (run.listed != nullptr && run.listed->passes(host::bytes_characters(path))) return true;
    struct stat status;
    if (::stat(host::bytes_characters(path), &status) != 0) return true;
    const char *kind = refused_kind(status.st_mode);
    if (kind != nullptr) {
        found.type = PyExc_OSError;
        found.read_refusal = true;
        found.reason = std::string("it is ") + kind + ", not a regular file or a directory";
    }
    return true;
}

// The refusal of the entry at `in_file`, if any. False with the exception set when the checks
// themselves failed.
bool find_refusal(const job &run, handle in_file, refusal &found) {
    if (!check_name(run, in_file, found)) return false;
    if (found.type != nullptr) return true;
    // An object of a store is always read to its end; a local stat of its URL would look at
    // a relative path of that spelling instead.
    return is_url(in_file) || check_kind(run, in_file, found);
}

}  // namespace

void listed_kinds::read(const std::string &directory) {
    prefix_ = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    names_.clear();
    DIR *listing = ::opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) return;
    while (const dirent *entry = ::readdir(listing)) {
        if (entry->d_type == DT_REG || entry->d_type == DT_DIR) names_.insert(entry->d_name);
    }
    ::closedir(listing);
}

bool listed_kinds::passes(const std::string &path) const {
    if (names_.empty() || path.compare(0, prefix_.size(), prefix_) != 0) return false;
    const std::string name = path.substr(prefix_.size());
    return name.find('/') == std::string::npos && names_.count(name) > 0;
}

bool check_entry(const job &run) {
    object in_file = run.scope.lookup(names().in_file);
    if (!in_file) return false;
    refusal found;
    if (!find_refusal(run, in_file, found)) return false;
    if (found.type == nullptr) return true;
    const std::string after = ": " + found.reason;
    host::raise_showing(found.type, found.read_refusal ? "refusing to read " : "refusing ",
                        in_file, after.c_str());
    return false;
}

object entry_refusal_reason(const job &run) {
    object in_file = run.scope.lookup(names().in_file);
    if (!in_file) return {};
    refusal found;
    if (!find_refusal(run, in_file, found)) return {};
    if (found.type != nullptr) return host::make_text(found.reason.data(), found.reason.size());
    return host::borrow_reference(Py_None);
}

}  // namespace driver
