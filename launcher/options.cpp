// Reading the command's options: the usage, the help text and the usage errors.
#include "launcher/options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace launcher {

namespace {

constexpr int usage_error_status = 2;  // as getopt-style tools report a wrong command line

// Printed alone after a usage error and ahead of `help_text` for `--help`, so both show the same
// synopsis.
const char usage_line[] =
    "usage: swivel [--jobs N|auto] [--scheduler ADDRESS [--storage auto|shared|send]] [--]\n"
    "              IN_DIR [OUT_DIR] STEP\n";

// Starts with an empty line because it is written straight after `usage_line`.
const char help_text[] =
    "\n"
    "Writes, for every file of IN_DIR, one JPEG per STEP degrees below 360, each turned about\n"
    "its centre onto a canvas that holds the whole image and brought back to the input's\n"
    "size, named NAME_ANGLE.jpg, with one progress line per file.\n"
    "\n"
    "  IN_DIR   directory of input images (every entry is read), or an object-store URL\n"
    "           such as s3://bucket/prefix (needs pip install \"swivel[s3]\"; credentials and\n"
    "           endpoint come from the environment or ~/.aws, as for the AWS tools)\n"
    "  OUT_DIR  output directory or URL, created with its parents if missing; without it the\n"
    "           outputs go beside the inputs and each input is moved to NAME_0.jpg (in a\n"
    "           store: copied, checked, then removed)\n"
    "  STEP     angle step in whole degrees, above 0\n"
    "\n"
    "options:\n"
    "  -h, --help             print this help and exit\n"
    "  -j N, --jobs N         process the files in N worker processes on this machine, each\n"
    "                         with one OpenCV thread; `auto` is one per core this process may\n"
    "                         use. Files and progress lines are those of the run without it\n"
    "  --scheduler ADDRESS    process the files on the Dask cluster whose scheduler listens at\n"
    "                         ADDRESS (for instance tcp://10.0.0.5:8786). The workers need\n"
    "                         swivel installed. Needs Dask: pip install \"swivel[dask]\"\n"
    "  --storage MODE         with --scheduler: `shared` when the workers see IN_DIR and\n"
    "                         OUT_DIR at the same paths (they read and write the files, this\n"
    "                         command sends names), `send` when they don't (this command sends\n"
    "                         the inputs and writes the copies), `auto` (the default) to find\n"
    "                         out by asking every worker before the run. A store's URL is\n"
    "                         always read and written by the workers; `send` takes local\n"
    "                         directories only\n"
    "  --                     ends the options: a directory named `-h` can follow\n"
    "\n"
    "Without --jobs or --scheduler the files are processed one after the other in this process.\n"
    "Exit status: 0 done, 1 failed (the error is printed), 2 wrong command line, 130 interrupted.\n";

// Writes the message, the synopsis and a hint to standard error, then returns the status, so that
// a caller can report and set `exit_status` in one statement. `format` must hold exactly one `%s`,
// since `value` is always passed; messages with nothing to quote end in `%s` and pass an empty
// string.
int usage_error(const char *format, const char *value) {
    std::fputs("swivel: error: ", stderr);
    std::fprintf(stderr, format, value);
    std::fputs("\n", stderr);
    std::fputs(usage_line, stderr);
    std::fputs("Try 'swivel --help' for more information.\n", stderr);
    return usage_error_status;
}

// A whole number of workers above 0, or -1 for `auto`; 0 when the text is neither.
int parse_jobs(const char *text) {
    // -1 cannot clash with a typed number, because the digit check below turns away every sign.
    if (std::strcmp(text, "auto") == 0) return -1;
    if (*text < '0' || *text > '9') return 0;  // no sign, no blank: strtol would accept them
    // strtol reports overflow only through errno and never resets it, so an earlier error would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    // `4x` is refused because `end` stops at the `x`, and `0` by the lower bound. The INT_MAX test
    // matters where long is wider than int: 3000000000 then parses without an error but would not
    // survive the cast.
    if (errno != 0 || *end != '\0' || value < 1 || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

// An argument that reads as an option. A lone `-` and negative numbers are not options, so
// that `swivel imgs -90` still reaches the step check of the run itself.
bool looks_like_option(const char *argument) {
    // `-90` is an argument because a digit follows the dash, while `-j4` and `--` are options.
    return argument[0] == '-' && argument[1] != '\0' &&
           !(argument[1] >= '0' && argument[1] <= '9');
}

// The value of an option given as `--name=VALUE`, `-xVALUE` or `--name VALUE`; null (with
// the usage error reported) when it is missing.
const char *option_value(int argc, char **argv, int &index, const char *name,
                                std::size_t prefix_length) {
    const char *argument = argv[index];
    // With `--jobs=4` the prefix length is 6, so the value starts at index 7. `--jobs=` gives an
    // empty string, not null, and it is left to the caller to judge it.
    if (argument[prefix_length] == '=') return argument + prefix_length + 1;
    // Only the short form gets here with text left: `starts_with_option` lets a long name through
    // only when `=` or the end follows it.
    if (argument[prefix_length] != '\0') return argument + prefix_length;  // -j4
    if (index + 1 >= argc) {
        usage_error("%s needs a value", name);
        return nullptr;
    }
    // `index` is the caller's loop counter, so advancing it here keeps the value from being read
    // again as an argument.
    return argv[++index];
}

bool starts_with_option(const char *argument, const char *name) {
    // The whole name must match, up to the end or an `=`. `--jobsx` and the shortened `--job`
    // therefore both end as unknown options.
    std::size_t length = std::strlen(name);
    return std::strncmp(argument, name, length) == 0 &&
           (argument[length] == '\0' || argument[length] == '=');
}

}  // namespace

// Walks the arguments once, sorting them into options and the program's own arguments, and returns
// at the first one it must answer itself. Conflicts between options are checked after the loop, so
// their order on the command line does not matter. The number and meaning of the remaining
// arguments are not checked here.
options parse_options(int argc, char **argv) {
    options chosen;
    chosen.arguments.push_back(argv[0]);
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        char *argument = argv[index];
        if (options_ended || !looks_like_option(argument)) {
            chosen.arguments.push_back(argument);
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            // The first `--` is dropped from the arguments; a later one is kept like any other
            // name.
            options_ended = true;
        } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            std::fputs(usage_line, stdout);
            std::fputs(help_text, stdout);
            chosen.exit_status = 0;
            return chosen;
        } else if (starts_with_option(argument, "--jobs") || std::strncmp(argument, "-j", 2) == 0) {
            // Tells `--jobs` from `-j` by the second character, which sets where the value can
            // begin: after 6 characters or after 2.
            bool long_form = argument[1] == '-';
            const char *value =
                option_value(argc, argv, index, "--jobs", long_form ? std::strlen("--jobs") : 2);
            if (value == nullptr) {
                // `option_value` has already printed the error, so only the status is set.
                chosen.exit_status = usage_error_status;
                return chosen;
            }
            chosen.jobs = parse_jobs(value);
            // 0 also means that no `--jobs` was given, so a refused value must end here rather
            // than pass for a missing option.
            if (chosen.jobs == 0) {
                chosen.exit_status =
                    usage_error("--jobs needs a whole number above 0 or 'auto', not '%s'", value);
                return chosen;
            }
        } else if (starts_with_option(argument, "--scheduler")) {
            const char *value =
                option_value(argc, argv, index, "--scheduler", std::strlen("--scheduler"));
            if (value == nullptr) {
                chosen.exit_status = usage_error_status;
                return chosen;
            }
            // Reached by `--scheduler=` or by an empty argument after the name.
            if (*value == '\0') {
                chosen.exit_status = usage_error("--scheduler needs an address%s", "");
                return chosen;
            }
            // Points into `argv`, not to a copy, so `argv` must outlive the returned options.
            chosen.scheduler = value;
        } else if (starts_with_option(argument, "--storage")) {
            const char *value =
                option_value(argc, argv, index, "--storage", std::strlen("--storage"));
            if (value == nullptr) {
                chosen.exit_status = usage_error_status;
                return chosen;
            }
            if (std::strcmp(value, "auto") != 0 && std::strcmp(value, "shared") != 0 &&
                std::strcmp(value, "send") != 0) {
                chosen.exit_status =
                    usage_error("--storage needs auto, shared or send, not '%s'", value);
                return chosen;
            }
            chosen.storage = value;
            // Kept apart from `storage`, whose default is also `auto`, so that even an explicit
            // `--storage auto` is refused without a scheduler.
            chosen.storage_given = true;
        } else {
            chosen.exit_status = usage_error("unknown option '%s' (put `--` before a directory "
                                             "whose name starts with '-')", argument);
            return chosen;
        }
    }
    // Compared with 0 rather than tested as positive, because `--jobs auto` is stored as -1.
    if (chosen.jobs != 0 && chosen.scheduler != nullptr) {
        chosen.exit_status = usage_error("--jobs and --scheduler cannot be used together%s", "");
        return chosen;
    }
    if (chosen.storage_given && chosen.scheduler == nullptr) {
        chosen.exit_status = usage_error("--storage goes with --scheduler%s", "");
        return chosen;
    }
    // `exit_status` is still -1 here, which tells the caller to go on.
    return chosen;
}

}  // namespace launcher
