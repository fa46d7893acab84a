// The refusals of every entry, checked before a parallel run writes anything, and the dry run's plan, with the one-process run's statements.
#pragma once

#include "host/object.h"

namespace driver {

struct job;

// For the parallel modes, before anything is written: every refusal that the one-process run
// would meet at an entry, checked for every entry in listing order with the statements and
// lines of that run. Returns a list with, for each entry, the tuple of the earlier positions
// that must be complete before it is written: the last earlier entry that writes its output
// names too (so that the later write wins, as in the one-process run), and the earlier
// inputs that its outputs replace (so that they are read first, as in the one-process run).
host::object check_before_writing(job &run);

// --dry-run: the walk of check_before_writing, printing each entry with the copies it would
// write (the hand-over's name first, in place), each entry it would skip, and each refusal
// it would meet, the walk going on past the entry refused (left as it is). A run that would
// meet a refusal ends with the first one, as the run would. Writes nothing.
bool print_plan(job &run);

}  // namespace driver
