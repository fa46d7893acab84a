// Embedding the host in a program: start-up with the program's own command line, the end.
#pragma once

namespace host {

// Starts the host with the prefix and site-packages of the environment the program lies in,
// and with sys.argv set to `argv` as given: the host reads none of it as its own options.
// False when the host could not start (it has said why on standard error).
bool start_embedded_host(int argc, char **argv);

// Flushes the host's standard output. False with the exception set when the flush fails.
bool flush_standard_output();

// True when the pending exception is an interrupt (KeyboardInterrupt); it is then cleared.
bool take_interrupt();

// Prints the pending exception with the host's standard traceback on standard error.
void print_pending_exception();

// Finalizes the host. False when finalization failed (a last flush, for instance).
bool stop_embedded_host();

}  // namespace host
