// The checks an entry passes before it is read: a name the file system can take, a kind a read ends on.
#pragma once

#include "host/object.h"

#include <string>
#include <unordered_set>

namespace driver {

struct job;

// The entries of a local directory that its listing gives as regular files or directories
// (their d_type, which is no link's and no unknown kind's): the walk over the listing before
// a parallel run lets them pass the kind's check as stat would, without a stat of each. The
// worker's own check before the read stats the entry again, as ever.
class listed_kinds {
public:
    // The kinds of `directory`'s entries (a file-system path; "" for the current directory);
    // none where it cannot be read.
    void read(const std::string &directory);
    // Whether `path` is os.path.join(directory, name) of a name listed as one of those kinds.
    bool passes(const std::string &path) const;

private:
    std::string prefix_;
    std::unordered_set<std::string> names_;
};

// The reason why the entry at `in_file` would be refused by the checks before its read, as a
// host string, or None when it would not be; empty with the exception set.
host::object entry_refusal_reason(const job &run);

// Line 58, before the read: refuses the entry at `in_file` when its name is not valid in the
// file-system encoding (OpenCV cannot take such a path) or when it is no regular file or
// directory (a read of a FIFO or a device can block or never end).
bool check_entry(const job &run);

}  // namespace driver
