"""The one rule that tells a URL of an object store from a local path, for every module of the
package; a leaf, importable without the built extension. The driver's statements follow the
same rule (driver/store.cpp mirrors this table, and tests/store checks that they agree)."""

from __future__ import absolute_import

import os
import string
import sys

# fsspec's own rule for a protocol: a letter, then letters, digits, '+', '-' or '.', two
# characters at least before SEPARATOR, so that a local path such as "c://x" (or any path
# without the separator) stays a path.
SEPARATOR = "://"
SHORTEST_SCHEME = 2
SCHEME_FIRST = string.ascii_letters
SCHEME_CHARACTERS = string.ascii_letters + string.digits + "+-."

_TEXT = str if sys.version_info[0] >= 3 else unicode  # noqa: F821 (2.7's text type)


def is_url(path):
    """Whether the batch reaches `path` through an object store. Only a string can be a URL,
    and only one that the file system could take as a path (no NUL, encodable): whatever else
    goes to the local calls, which fail on it as they always have."""
    if isinstance(path, _TEXT):
        try:
            path = os.fsencode(path) if hasattr(os, "fsencode") else \
                path.encode(sys.getfilesystemencoding() or "ascii")
        except (UnicodeError, LookupError):
            return False
    elif not isinstance(path, bytes):
        return False
    if b"\0" in path:
        return False
    scheme, separator, _ = path.partition(SEPARATOR.encode("ascii"))
    scheme = scheme.decode("latin-1")
    return bool(separator) and len(scheme) >= SHORTEST_SCHEME and \
        scheme[0] in SCHEME_FIRST and all(c in SCHEME_CHARACTERS for c in scheme)
