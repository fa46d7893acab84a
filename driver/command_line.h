// Command line and job set-up: directories, angle step, the output directory and the listing.
#pragma once


namespace driver {

struct job;

// Lines 41 to 54: command line, output directory, listing.
bool set_up(job &run);

// The output directory that this run made, removed where it is still empty; the pending
// exception kept.
void discard_output_directory(const job &run);

}  // namespace driver
