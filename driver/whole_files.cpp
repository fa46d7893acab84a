// Whole files only: every copy is written under a partial name of its own, in a folder of partial names beside the output directory's copies, and put in place once complete; the listing passes partial names over.
#include "driver/whole_files.h"

#include "driver/job.h"
#include "driver/names.h"
#include "driver/store.h"
#include "host/calls.h"
#include "host/strings.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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
    if (!prefix) return -1;
    object starts = host::steal_reference(
        PyObject_CallMethod(entry.ptr(), "startswith", "O", prefix.ptr()));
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
