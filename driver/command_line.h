// Command line and job set-up: directories, angle step, the output directory and the listing.
#pragma once


namespace driver {

struct job;

// Lines 41 to 54: command line, output directory, listing.
bool set_up(job &run);

}  // namespace driver
