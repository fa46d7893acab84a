// Where a run's progress goes: one reporter, chosen once per run, takes every progress line and every message.
#pragma once

#include "host/display.h"
#include "host/object.h"

namespace driver {

struct job;

// Where the progress lines "{}/{} {}" go: printed (`--progress lines`, and every run without
// the command), drawn as the command's bar (`--progress bar`), dropped (`--progress none`),
// or, in a worker, handed to the command as `Line`s of the worker protocol.
class progress_reporter {
public:
    virtual ~progress_reporter() = default;

    // Before the first entry (the bar's meter counts `num` entries).
    virtual bool start(const job &) { return true; }
    // The line `text` of the file `out_name` just made, by the statement at `line` (the
    // hand-over's when `hand_over`).
    virtual bool copy_made(host::handle text, host::handle out_name, int line,
                           bool hand_over) = 0;
    // A whole line of standard error, standing on its own.
    virtual bool message(host::handle text) {
        host::write_to_standard_error(text);
        return true;
    }
    // An entry ran, or was skipped.
    virtual bool entry_finished(bool /*skipped*/) { return true; }
    // The run's end: false with the exception set when the reporter itself fails. A run that
    // did not succeed keeps its pending exception, whatever the reporter meets.
    virtual bool finish(bool /*succeeded*/) { return true; }
};

}  // namespace driver
