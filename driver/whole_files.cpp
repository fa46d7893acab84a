// Whole files only: a copy appears under its final name whole or not at all, from an unnamed file linked into place or from a partial name of its own (in a folder of partial names beside the output directory's copies) put in place once complete; the listing passes partial names over.
#include "driver/whole_files.h"

#include "driver/job.h"
#include "driver/names.h"
#include "driver/store.h"
#include "host/calls.h"
#include "host/strings.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// Linux's unnamed files: <fcntl.h> of glibc before 2.19 (the wheels' oldest) lacks the name.
#if defined(__linux__) && !defined(O_TMPFILE)
#define O_TMPFILE (020000000 | O_DIRECTORY)
#endif

namespace driver {

namespace {

using host::handle;
using host::object;

// What makes a partial name unique: the process (a forked worker draws its own), a random
// word (two hosts sharing a directory may run processes of one number) and a count within
// the process (a cluster's worker writes from several threads, each holding the host's lock
// while it takes a name).
struct partial_source {
    pid_t process = 0;
    unsigned long long word = 0;
    unsigned long long count = 0;
};

partial_source &source() {
    // Never destroyed, like the driver's names; holds no host reference.
    static partial_source *instance = new partial_source();
    return *instance;
}

// `extension` ends the name, so that the image writer chooses the encoder that the final
// name would choose (a copy's format follows its name's ending). Within a partial folder
// (`prefixed` false) the count alone names the file: the folder's name is the partial one.
object partial_name(handle extension, bool prefixed = true) {
    partial_source &s = source();
    const pid_t process = ::getpid();
    if (s.process != process) {
        std::random_device device;
        s.word = (static_cast<unsigned long long>(device()) << 32) ^ device();
        s.process = process;
    }
    // The prefix is the one that is_partial_name recognises.
    char text[96];
    int length = prefixed ? std::snprintf(text, sizeof text, "%s%lx-%llx-%llx",
                                          partial_name_prefix, static_cast<long>(process),
                                          s.word, ++s.count)
                          : std::snprintf(text, sizeof text, "%llx", ++s.count);
    object stem = host::make_text(text, static_cast<std::size_t>(length));
    if (!stem) return {};
    return host::steal_reference(PyNumber_Add(stem.ptr(), extension.ptr()));
}

// The job's partial folder in the local `directory`, made at its first use; empty, with no
// exception set, where it cannot be made (the flat partial name then serves, whose write
// meets whatever keeps the folder from being made); empty with the exception set on a
// failure of the host.
object partial_folder_in(const job &run, handle directory, handle join) {
    std::vector<partial_folders::folder> &made = run.partials.made;
    for (const partial_folders::folder &known : made) {
        int same = PyObject_RichCompareBool(known.directory.ptr(), directory.ptr(), Py_EQ);
        if (same < 0) return {};
        if (same) return known.path;
    }
    object nothing = host::make_text("", 0);
    if (!nothing) return {};
    object name = partial_name(nothing);
    if (!name) return {};
    object path = host::call(join, {directory, name});
    if (!path) return {};
    object system_path = host::file_system_path(path);
    if (!system_path) return {};
    partial_folders::folder entry{host::borrow_reference(directory.ptr()), object(), {}};
    if (::mkdir(host::bytes_characters(system_path), 0700) == 0) {
        entry.path = path;
        entry.system_path = host::bytes_characters(system_path);
    }
    made.push_back(std::move(entry));
    return made.back().path;
}

// The ending of `out_file`'s last component from its last dot ("" when it has none), of the
// path's own string type.
object extension_of(handle out_file) {
    object dot = host::steal_reference(PyObject_CallMethod(out_file.ptr(), "rfind", "s", "."));
    if (!dot) return {};
    object slash = host::steal_reference(PyObject_CallMethod(out_file.ptr(), "rfind", "s", "/"));
    if (!slash) return {};
    Py_ssize_t at = PyNumber_AsSsize_t(dot.ptr(), nullptr);
    Py_ssize_t after = PyNumber_AsSsize_t(slash.ptr(), nullptr);
    if (at <= after) at = PyObject_Length(out_file.ptr());
    if (at < 0) return {};
    return host::steal_reference(PySequence_GetSlice(out_file.ptr(), at, PY_SSIZE_T_MAX));
}

// A descriptor closed when it goes out of scope.
struct owned_descriptor {
    int number;
    explicit owned_descriptor(int opened) : number(opened) {}
    owned_descriptor(const owned_descriptor &) = delete;
    owned_descriptor &operator=(const owned_descriptor &) = delete;
    ~owned_descriptor() {
        if (number >= 0) ::close(number);
    }
};

bool write_all(int descriptor, const char *data, std::size_t size) {
    while (size > 0) {
        // Pieces of at most 1 GiB: Linux writes no more than about 2 GiB in one call.
        const ssize_t done = ::write(descriptor, data, size < (1u << 30) ? size : (1u << 30));
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// extension_of for a path at hand as bytes, where its ending is ASCII (as nearly every image's
// is); empty, with no exception set, where it is not, for extension_of to say.
object ascii_extension_of(const std::string &path) {
    std::string::size_type dot = path.rfind('.');
    const std::string::size_type slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        dot = path.size();
    }
    for (std::string::size_type k = dot; k < path.size(); ++k) {
        if (static_cast<unsigned char>(path[k]) >= 0x80) return {};
    }
    return host::make_text(path.data() + dot, path.size() - dot);
}

// `number` (not negative) in decimal at `text`, ended by a zero byte.
void write_decimal(char *text, int number) {
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0) *text++ = digits[--count];
    *text = '\0';
}

// Whether this process can name an unnamed file (through /proc); never destroyed.
bool &unnamed_files_named() {
    static bool *named = new bool(true);
    return *named;
}

#ifndef AT_EMPTY_PATH
#define AT_EMPTY_PATH 0x1000
#endif

// Whether linkat takes the unnamed file by its descriptor (AT_EMPTY_PATH): Linux 6.10 and
// later let a process name a file it opened itself; before, only a process with
// CAP_DAC_READ_SEARCH, and others are answered ENOENT. Never destroyed.
bool &linked_by_descriptor() {
    static bool *works = new bool(true);
    return *works;
}

// The unnamed file `file` linked under `target`: by its descriptor where the kernel allows
// it, which spares the walk through /proc that `own_name` (its /proc/self/fd name) costs for
// every copy; errno as linkat leaves it on failure.
int link_unnamed(int file, const char *own_name, const char *target) {
    if (linked_by_descriptor()) {
        if (::linkat(file, "", AT_FDCWD, target, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
    }
    const int linked = ::linkat(AT_FDCWD, own_name, AT_FDCWD, target, AT_SYMLINK_FOLLOW);
    // ENOENT is also a missing folder: the descriptor is tried no more only once the /proc
    // name has succeeded where it failed.
    if (linked == 0) linked_by_descriptor() = false;
    return linked;
}

// 0 for an Exception, which the partial name's way meets again and reports as before; -1,
// the exception kept, for what is no Exception (a stop, an interrupt).
int declined_on_failure() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
    PyErr_Clear();
    return 0;
}

// A name already there (a rerun's copy) replaced at once by the unnamed file: linked under a
// partial name beside it, then renamed over it, within the one directory. 1 once `path`
// holds the file, 0 (nothing left behind) where either step fails, -1 with the exception set.
int replaced_by_unnamed(int file, const char *own_name, const std::string &directory,
                        const std::string &path, handle extension) {
    object name = partial_name(extension);
    object system_name = name ? host::file_system_path(name) : object();
    if (!system_name) return declined_on_failure();
    const std::string partial = directory + "/" + host::bytes_characters(system_name);
    if (link_unnamed(file, own_name, partial.c_str()) != 0) return 0;
    if (::rename(partial.c_str(), path.c_str()) == 0) return 1;
    ::unlink(partial.c_str());
    return 0;
}

}  // namespace

int write_unnamed(handle out_file, const std::function<object(handle)> &encode) {
#ifdef O_TMPFILE
    object system_path = host::file_system_path(out_file);
    if (!system_path) return declined_on_failure();
    const std::string path = host::bytes_characters(system_path);
    const std::string::size_type slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Opened before the copy is encoded: where the file system has no unnamed files, the
    // encoder's work is not spent twice.
    if (!unnamed_files_named()) return 0;
    owned_descriptor file(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.number < 0) return 0;
    object extension = ascii_extension_of(path);
    if (!extension && !PyErr_Occurred()) extension = extension_of(out_file);
    if (!extension) return declined_on_failure();
    object encoded = encode(extension);
    if (!encoded) return declined_on_failure();
    if (encoded.ptr() == Py_None) return 0;
    Py_buffer view;
    if (PyObject_GetBuffer(encoded.ptr(), &view, PyBUF_SIMPLE) < 0) return declined_on_failure();
    const bool whole = write_all(file.number, static_cast<const char *>(view.buf),
                                 static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    if (!whole) return 0;
    // The one change the directory takes: the whole file's name.
    char own_name[48] = "/proc/self/fd/";
    write_decimal(own_name + sizeof "/proc/self/fd/" - 1, file.number);
    if (link_unnamed(file.number, own_name, path.c_str()) == 0) return 1;
    if (errno == EEXIST) {
        return replaced_by_unnamed(file.number, own_name, directory, path, extension);
    }
    // Without /proc no unnamed file can be named: the process stops trying, rather than
    // encode every copy twice.
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) unnamed_files_named() = false;
    return 0;
#else
    (void)out_file;
    (void)encode;
    return 0;
#endif
}

partial_folders::~partial_folders() {
    // Plain calls on the paths kept as bytes: a job may end with an exception pending.
    for (const folder &each : made) {
        if (!each.system_path.empty()) ::rmdir(each.system_path.c_str());
    }
}

object partial_file(const job &run, handle out_file) {
    object out_dir = run.scope.lookup(names().out_dir);
    if (!out_dir) return {};
    return partial_file_in(run, out_dir, out_file);
}

object partial_file_in(const job &run, handle folder, handle out_file) {
    object extension = extension_of(out_file);
    if (!extension) return {};
    object join = run.path_function(names().join);
    if (!join) return {};
    // A store has no folders to make: its partial names lie among its objects.
    if (!is_url(folder)) {
        object within = partial_folder_in(run, folder, join);
        if (PyErr_Occurred()) return {};
        if (within) {
            object name = partial_name(extension, false);
            if (!name) return {};
            return host::call(join, {within, name});
        }
    }
    object name = partial_name(extension);
    if (!name) return {};
    return host::call(join, {folder, name});
}

int is_partial_name(handle entry) {
    object prefix = host::make_text(partial_name_prefix, sizeof partial_name_prefix - 1);
    object separator = prefix ? host::make_text("/", 1) : object();
    if (!separator) return -1;
    // A tree's entry is a path: a killed run leaves its partial files in any folder of it.
    object parts = host::steal_reference(
        PyObject_CallMethod(entry.ptr(), "rpartition", "O", separator.ptr()));
    if (!parts) return -1;
    object starts = host::steal_reference(PyObject_CallMethod(
        PyTuple_GET_ITEM(parts.ptr(), 2), "startswith", "O", prefix.ptr()));
    if (!starts) return -1;
    return host::truth(starts);
}

// A hard link of the whole partial file under the final name, then the partial name's
// removal: where the final name is free, as for nearly every copy, the output directory takes
// one change, as a plain write gives it. A rename out of the partial folder would take the
// file system's one lock of renames between two directories, which every worker (and any
// other program's such rename) then waits for in turn. True once the final name holds the
// copy; false, with no exception set, where it does not (the name taken, a file system
// without links), for the rename to do.
bool linked_in_place(handle partial, handle out_file) {
    object from = host::file_system_path(partial);
    object to = from ? host::file_system_path(out_file) : object();
    if (!to) {
        PyErr_Clear();
        return false;
    }
    if (::link(host::bytes_characters(from), host::bytes_characters(to)) != 0) return false;
    ::unlink(host::bytes_characters(from));
    return true;
}

bool put_in_place(const job &run, handle partial, handle out_file) {
    if (linked_in_place(partial, out_file)) return true;
    // os.rename replaces an existing file at once, as the image writer's own write over it
    // would, and leaves no moment where the final name holds part of a file.
    object rename = run.scope.attribute_of(names().os, names().rename);
    if (rename && host::call(rename, {partial, out_file})) return true;
    discard_partial(run, partial);
    return false;
}

void discard_partial(const job &run, handle partial) {
    host::error_scope kept;
    object remove = run.scope.attribute_of(names().os, names().remove);
    if (!remove || !host::call(remove, {partial})) PyErr_Clear();
}

void discard_leftover(const job &run, handle path) {
    {
        host::error_scope kept;
        object system_path = host::file_system_path(path);
        if (!system_path) {
            PyErr_Clear();
            return;
        }
        // A partial folder holds files only, each a killed copy; a link is no folder of ours.
        const std::string folder = host::bytes_characters(system_path);
        struct stat status;
        if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            if (DIR *listing = ::opendir(folder.c_str())) {
                while (const dirent *entry = ::readdir(listing)) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..") ::unlink((folder + "/" + name).c_str());
                }
                ::closedir(listing);
            }
            ::rmdir(folder.c_str());
            return;
        }
    }
    discard_partial(run, path);
}

object without_partial_names(handle listing, handle leftovers) {
    object entries = host::steal_reference(PySequence_Fast(listing.ptr(), "the listing"));
    if (!entries) return {};
    object kept = host::steal_reference(PyList_New(0));
    if (!kept) return {};
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(entries.ptr()); ++k) {
        handle entry = PySequence_Fast_GET_ITEM(entries.ptr(), k);
        // Only the host's own string type is tested: the partial names are made of it.
        int partial = host::is_text(entry) ? is_partial_name(entry) : 0;
        if (partial < 0) return {};
        if (PyList_Append(partial ? leftovers.ptr() : kept.ptr(), entry.ptr()) < 0) return {};
    }
    return kept;
}

}  // namespace driver
