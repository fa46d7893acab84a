// The command's side of the host: the command line it was started with, its last flush, an interrupt, the printed failure.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// The program's command line, sys.argv, as the bytes the program was given: each argument
// encoded back as the host decoded it (see `encode_argument`). False with the exception set
// when sys.argv is missing or holds something other than strings.
bool read_command_line(std::vector<std::string> &arguments);

// Takes the command's own directory off the front of sys.path, where the host puts the
// directory of the script it runs. It holds no module of the batch, only the script itself,
// whose lines the host's traceback display would otherwise show under the module's file name
// `swivel`. An entry that is not that directory (the host told to add none) stays.
bool forget_script_directory();

// Flushes the host's standard output. False with the exception set when the flush fails.
bool flush_standard_output();

// True when the pending exception is an interrupt (KeyboardInterrupt); it is then cleared.
bool take_interrupt();

// Prints the pending exception with the host's standard traceback on standard error.
void print_pending_exception();

}  // namespace host
