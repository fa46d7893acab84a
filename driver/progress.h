// The progress of a run: the progress line, the reporters that take it, and the ends of entries and of the run.
#pragma once

#include "driver/reporter.h"
#include "host/object.h"

#include <memory>

namespace driver {

struct job;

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

// The command's side of the entry at `position` finished, run (`reason` empty) or skipped
// (why): the features' (the skip named on standard error and counted) and the progress's.
bool entry_finished(job &run, host::handle position, host::handle in_file, host::handle reason);

// The progress started, before the first entry.
bool start_progress(job &run);

// The end of the command's run: the progress closed, then, for a run that succeeded, the
// features' ends (--skip-unreadable's closing line of the counts). A pending exception is kept.
bool finish_run(job &run, bool succeeded);

}  // namespace driver
