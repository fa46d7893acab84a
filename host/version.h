// The check that the running host is the one the module was compiled for.
#pragma once

namespace host {

// Compares the compile-time "major.minor" text with the running host's version text by their
// first and third characters. On a mismatch issues the RuntimeWarning "compiletime version %s
// of module '%.100s' does not match runtime version %s". False only when the warning was
// turned into an error (the exception is then set).
bool check_version(const char *module_name);

}  // namespace host
