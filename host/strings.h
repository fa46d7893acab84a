// Host strings: interned identifiers, plain texts, and the quick equality test of two names.
#pragma once

#include "host/object.h"

#include <cstddef>

namespace host {

// An interned identifier, hashed once so that later lookups never hash it again.
object intern_name(const char *identifier);

// A plain (not interned) text of the given length, hashed once.
object make_text(const char *characters, std::size_t length);

// Equality with the shortcuts taken before the general comparison: the same object is equal;
// two exact strings compare by length, first character, known hashes and then their contents;
// None against an exact string is unequal. Any other pair goes through the host's rich equality
// and its truth value. Returns 1 for equal, 0 for unequal, -1 with the exception set.
int names_equal(handle left, handle right);

// The UTF-8 form of a keyword for an error message: bytes as they are, str encoded with
// backslash escapes where it cannot be encoded. Empty with the exception set on failure.
object keyword_display_bytes(handle keyword);

// The characters of a bytes object (borrowed from it).
const char *bytes_characters(handle bytes);

}  // namespace host
