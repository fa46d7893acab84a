// The command's own options, read before the module runs: `--jobs`, `--scheduler`, `--help`
// and `--`. What is left stays in sys.argv as the program's command line.
#pragma once

#include <vector>

namespace launcher {

struct options {
    // 0: no parallel option; -1: `--jobs auto`; above 0: that many workers.
    int jobs = 0;
    const char *scheduler = nullptr;
    // With `--scheduler`: "auto" (find out whether the workers see the directories), "shared"
    // or "send" (they don't: the command sends the inputs' bytes and writes the copies).
    const char *storage = "auto";
    bool storage_given = false;
    // The program name followed by the arguments that are not options: the module's sys.argv.
    std::vector<char *> arguments;
    // Below 0 while the command should go on; otherwise the status to exit with at once.
    int exit_status = -1;

    bool parallel() const { return jobs != 0 || scheduler != nullptr; }
    int argc() const { return static_cast<int>(arguments.size()); }
    char **argv() { return arguments.data(); }
};

// Reads the command line. Help and wrong options are answered here, on standard output or
// standard error, and set `exit_status`; `arguments` borrows the strings of `argv`.
options parse_options(int argc, char **argv);

}  // namespace launcher
