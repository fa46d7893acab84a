// Whole files only: every copy is written under a partial name of its own in the output directory and renamed into place once complete; the listing passes partial names over.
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

object partial_name() {
    partial_source &s = source();
    const pid_t process = ::getpid();
    if (s.process != process) {
        std::random_device device;
        s.word = (static_cast<unsigned long long>(device()) << 32) ^ device();
        s.process = process;
    }
    // The prefix is the one that is_partial_name recognises; ".jpg" last, so that the image
    // writer chooses the encoder that the final name would choose.
    char text[96];
    int length = std::snprintf(text, sizeof text, "%s%lx-%llx-%llx.jpg",
                               partial_name_prefix, static_cast<long>(process), s.word,
                               ++s.count);
    return host::make_text(text, static_cast<std::size_t>(length));
}

}  // namespace

object partial_file(const job &run) {
    object name = partial_name();
    if (!name) return {};
    return joined(run, names().out_dir, name);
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
