// The progress of a run: one reporter, chosen once per run, takes every progress line and every message.
#pragma once

#include "host/object.h"

#include <memory>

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
    virtual bool message(host::handle text);
    // An entry ran, or was skipped.
    virtual bool entry_finished(bool /*skipped*/) { return true; }
    // The run's end: false with the exception set when the reporter itself fails. A run that
    // did not succeed keeps its pending exception, whatever the reporter meets.
    virtual bool finish(bool /*succeeded*/) { return true; }
};

// The reporter that the run's settings choose: printed lines, the bar or none.
std::unique_ptr<progress_reporter> chosen_reporter(const job &run);

// A worker's: each line appended to `lines()` as a `Line` (`line_type`), for the command
// that started the worker to print; a new list for each entry (`take_lines`).
class worker_lines : public progress_reporter {
public:
    explicit worker_lines(host::handle line_type);
    bool copy_made(host::handle text, host::handle out_name, int line, bool hand_over) override;
    // The lines so far, a new empty list taking their place; empty with the exception set.
    host::object take_lines();

private:
    host::object line_type_;
    host::object lines_;
};

// The progress line of `i` + 1, `num` and `out_name`, handed to the run's reporter as printed
// at `line`, the hand-over's line when `hand_over`.
bool print_progress(const job &run, int line, bool hand_over);

}  // namespace driver
