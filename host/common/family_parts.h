// The seam inside host/: what each family supplies to the code host/common writes once.
#pragma once

#include "host/imports.h"
#include "host/object.h"

namespace host {

// One call __import__(name, globals, {}, fromlist, level); the families' import rules are made
// of these.
object import_at_level(handle import_function, const import_site &site, handle module_name,
                       handle fromlist, long level);

// The family's import rule: the call or calls of `import_function` for an import without an
// explicit level (2.7: level -1, which the host resolves itself; 3.x: level 1 and, on
// ImportError, level 0 inside a package, level 0 at top level).
object import_by_host_rule(handle import_function, const import_site &site, handle module_name,
                           handle fromlist);

// value[slice] through the mapping subscript, for a value that the family slices no other
// way; TypeError "'%.200s' object is unsliceable" when it has none.
object subscript_with_slice(handle value, handle prepared_slice);

// Reads the soft-space flag of `stream` and clears it: true when a space is owed before the
// next write. Where the flag lives is the family's: 2.7's files keep it themselves, 3.x
// streams carry it as an attribute.
bool take_soft_space(handle stream, handle softspace_name);

// True for an exact string of the host's own type, whose contents the family compares itself.
bool is_exact_text(handle value);

// Two exact strings of the host's own type: 1 equal, 0 unequal, -1 with the exception set.
// The cheap tests come first, so that most unequal names are told apart without a comparison.
int exact_texts_equal(handle left, handle right);

// 1 when `string` encodes under `codec` with strict errors, 0 when it does not (the encoding
// error is cleared), -1 with any other exception set. A null codec is the default encoding.
int encodes_with(handle string, const char *codec);

}  // namespace host
