// --skip-unreadable: the checks' refusals and the reads of no image taken as skips, and the counts of a run's entries.
#include "driver/skipping.h"

#include "driver/entry_check.h"
#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/display.h"
#include "host/numbers.h"
#include "host/strings.h"

#include <unistd.h>

namespace driver {

namespace {

using host::handle;
using host::object;

class skipping : public feature {
public:
    // The checks' refusal is a skip; whether the entry decodes is known only at its read.
    object skip_reason(const job &run, entry_state &) override { return entry_refusal_reason(run); }

    bool after_read(job &run, entry_state &entry) override {
        object img = run.scope.lookup(names().img);
        if (!img) return false;
        if (img.ptr() == Py_None) entry.skip_reason = names().not_an_image;
        return true;
    }

    bool entry_finished(job &run, handle, handle in_file, handle reason) override {
        if (!reason) {
            ++done_;
            return true;
        }
        ++skipped_;
        object text = formatted(names().skip_format, {in_file, reason});
        return text && run.progress->message(text);
    }

    // The closing line of the counts, once the progress is closed.
    bool finish(job &) override {
        object done = host::make_index(done_);
        if (!done) return false;
        object skipped = host::make_index(skipped_);
        if (!skipped) return false;
        object text = formatted(names().counts_format, {done, skipped});
        if (!text) return false;
        host::write_to_standard_error(text);
        return true;
    }

private:
    Py_ssize_t done_ = 0;
    Py_ssize_t skipped_ = 0;
};

}  // namespace

std::unique_ptr<feature> skipping_feature(const job &) { return std::make_unique<skipping>(); }

void note_no_image(const job &run) {
    // A hint for the person at a terminal; what a script reads on a pipe stays the run's
    // own exception alone, in every mode alike.
    if (!::isatty(STDERR_FILENO)) return;
    host::error_scope kept;
    object img = run.scope.lookup(names().img);
    object in_file = img && img.ptr() == Py_None ? run.scope.lookup(names().in_file) : object();
    static const char hint[] = "swivel: no image could be read from {!r}; --skip-unreadable "
                               "passes over such files and goes on\n";
    object format = in_file ? host::make_text(hint, sizeof hint - 1) : object();
    object text = format ? formatted(format, {in_file}) : object();
    if (!text || !run.progress->message(text)) PyErr_Clear();
}

}  // namespace driver
