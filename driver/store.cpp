// Directories that are URLs of an object store: the test that tells them from local paths.
#include "driver/store.h"

#include "driver/job.h"
#include "host/calls.h"
#include "host/strings.h"

#include <cctype>
#include <cstring>

namespace driver {

namespace {

using host::handle;
using host::object;

// The package's rule (_swivel_command/urls.py, which owns it), with its table's characters:
// two or more before "://", a letter first, so that a local path such as "c://x" (or any path
// without the separator) stays a path. A call into Python at each of the statements' checks
// would give every check an error path; tests/store checks that the two agree.
bool names_a_scheme(const char *text) {
    const char *separator = std::strstr(text, "://");
    if (separator == nullptr || separator - text < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (const char *c = text; c != separator; ++c) {
        const unsigned char character = static_cast<unsigned char>(*c);
        if (!std::isalnum(character) && character != '+' && character != '-' && character != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_url(handle path) {
    // Only a string can be a URL; whatever else the directories hold goes to the local calls,
    // which fail on it as they always have.
    if (!host::is_text(path) && !host::is_other_string(path)) return false;
    object bytes = host::file_system_path(path);
    if (!bytes) {
        // A path the file system cannot take (a NUL, say) is no URL either; the local call
        // that receives it reports it.
        PyErr_Clear();
        return false;
    }
    return names_a_scheme(host::bytes_characters(bytes));
}

}  // namespace driver
