// Host strings: interned identifiers, plain texts, keywords, and the quick equality of names.
#pragma once

#include "host/object.h"

#include <cstddef>

namespace host {

// The host's own string type is `str` on every family: byte strings on 2.7, Unicode on 3.x.
// The other string type (unicode on 2.7, bytes on 3.x) still reaches the module as keywords.

// An interned identifier, hashed once so that later lookups never hash it again.
object intern_name(const char *identifier);

// A plain (not interned) text of the given length, hashed once.
object make_text(const char *characters, std::size_t length);

// A command-line argument as the host's str, decoded as the host decoded the program's own
// arguments into sys.argv: by the file-system encoding with surrogate escapes on 3.x, so that
// any bytes come through; the bytes as they are on 2.7.
object decode_argument(const char *argument);

// The bytes of a command-line argument, the inverse of `decode_argument`: a new bytes object
// (on 2.7 the str itself), or empty with TypeError for a value that is not a string.
object encode_argument(handle argument);

// True for a value of the host's string type, subclasses included.
bool is_text(handle value);

// True for a value of either string type: what a keyword name may be.
bool is_keyword_string(handle value);

// True for a value of the other string type only.
bool is_other_string(handle value);

// True when `value`, of either string type, holds exactly the ASCII `text`.
bool text_equals(handle value, const char *text);

// The characters of a host string for a message: UTF-8 on 3.x, the bytes on 2.7. Borrowed
// from the string; null with the exception set when it has no such form.
const char *text_characters(handle text);

// Equality with the shortcuts taken before the general comparison: the same object is equal;
// two exact strings compare by length, first character, known hashes and then their contents;
// None against an exact string is unequal. Any other pair goes through the host's rich equality
// and its truth value. Returns 1 for equal, 0 for unequal, -1 with the exception set.
int names_equal(handle left, handle right);

// A keyword as a byte string for an error message: the host's byte string as it is, the other
// form encoded (by the default encoding on 2.7, UTF-8 on 3.x), with backslash escapes where it
// cannot be encoded. Empty with the exception set on failure.
object keyword_display_bytes(handle keyword);

// The characters of the byte string that keyword_display_bytes gives (borrowed from it).
const char *bytes_characters(handle bytes);

// The path as the file system receives it, a byte string: on 3.x a str encoded as os.fsencode
// encodes it (surrogate escapes give back the bytes they stand for) and bytes as they are; on
// 2.7 a str as it is and a unicode in the file-system encoding. Empty with the exception set
// for a value that is no path or holds a NUL.
object file_system_path(handle path);

// 1 when the string `text` encodes strictly in `encoding` (a host string naming a codec, as
// sys.getfilesystemencoding() gives it), 0 when it does not (the encoding error is cleared), -1
// with any other exception set. On 3.x a name that did not decode is held as surrogate
// escapes, which no strict encoder takes; a byte string always fits, since it reaches the file
// system as it is (every name on 2.7).
int encodes_strictly(handle text, handle encoding);

// "<function NAME at 0x...>", the representation that the host gives its own functions.
object describe_function(handle qualified_name, const void *address);

}  // namespace host
