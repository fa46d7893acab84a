// Whole files only: every copy is written under a partial name of its own in the output directory and renamed into place once complete; the listing passes partial names over.
#include "driver/whole_files.h"

#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/strings.h"

#include <cstdio>
#include <random>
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
// name would choose (a copy's format follows its name's ending).
object partial_name(handle extension) {
    partial_source &s = source();
    const pid_t process = ::getpid();
    if (s.process != process) {
        std::random_device device;
        s.word = (static_cast<unsigned long long>(device()) << 32) ^ device();
        s.process = process;
    }
    // The prefix is the one that is_partial_name recognises.
    char text[96];
    int length = std::snprintf(text, sizeof text, "%s%lx-%llx-%llx",
                               partial_name_prefix, static_cast<long>(process), s.word,
                               ++s.count);
    object stem = host::make_text(text, static_cast<std::size_t>(length));
    if (!stem) return {};
    return host::steal_reference(PyNumber_Add(stem.ptr(), extension.ptr()));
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

object partial_file(const job &run, handle out_file) {
    object extension = extension_of(out_file);
    if (!extension) return {};
    object name = partial_name(extension);
    if (!name) return {};
    return joined(run, names().out_dir, name);
}

object partial_file_in(const job &run, handle folder, handle out_file) {
    object extension = extension_of(out_file);
    if (!extension) return {};
    object name = partial_name(extension);
    if (!name) return {};
    object join = run.path_function(names().join);
    if (!join) return {};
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

bool put_in_place(const job &run, handle partial, handle out_file) {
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
