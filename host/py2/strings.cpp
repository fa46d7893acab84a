// Host strings on 2.7: byte strings for names and texts, unicode as the other form of a keyword.
#include "host/strings.h"

#include "host/common/family_parts.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace host {

object intern_name(const char *identifier) {
    object name = steal_reference(PyString_InternFromString(identifier));
    if (name && PyObject_Hash(name.ptr()) == -1) {
        return {};
    }
    return name;
}

object make_text(const char *characters, std::size_t length) {
    object text = steal_reference(
        PyString_FromStringAndSize(characters, static_cast<Py_ssize_t>(length)));
    if (text && PyObject_Hash(text.ptr()) == -1) {
        return {};
    }
    return text;
}

object decode_argument(const char *argument) {
    return steal_reference(PyString_FromString(argument));
}

object encode_argument(handle argument) {
    if (!PyString_Check(argument.ptr())) {
        PyErr_Format(PyExc_TypeError, "a command-line argument must be str, not %.200s",
                     Py_TYPE(argument.ptr())->tp_name);
        return {};
    }
    return borrow_reference(argument.ptr());
}

bool is_text(handle value) { return PyString_Check(value.ptr()); }

bool is_keyword_string(handle value) {
    return PyString_Check(value.ptr()) || PyUnicode_Check(value.ptr());
}

bool is_other_string(handle value) { return PyUnicode_Check(value.ptr()); }

bool text_equals(handle value, const char *text) {
    PyObject *string = value.ptr();
    const Py_ssize_t length = static_cast<Py_ssize_t>(std::strlen(text));
    if (PyString_Check(string)) {
        return PyString_GET_SIZE(string) == length &&
               std::memcmp(PyString_AS_STRING(string), text, static_cast<std::size_t>(length)) == 0;
    }
    if (PyUnicode_GET_SIZE(string) != length) {
        return false;
    }
    const Py_UNICODE *characters = PyUnicode_AS_UNICODE(string);
    for (Py_ssize_t k = 0; k < length; ++k) {
        if (characters[k] != static_cast<unsigned char>(text[k])) {
            return false;
        }
    }
    return true;
}

const char *text_characters(handle text) { return PyString_AsString(text.ptr()); }

bool is_exact_text(handle value) { return PyString_CheckExact(value.ptr()); }

int exact_texts_equal(handle left, handle right) {
    PyObject *a = left.ptr();
    PyObject *b = right.ptr();
    Py_ssize_t length = PyString_GET_SIZE(a);
    if (length != PyString_GET_SIZE(b)) {
        return 0;
    }
    const char *characters_a = PyString_AS_STRING(a);
    const char *characters_b = PyString_AS_STRING(b);
    if (length == 0) {
        return 1;
    }
    if (characters_a[0] != characters_b[0]) {
        return 0;
    }
    // A hash of -1 means "not computed yet"; only two known hashes can tell them apart.
    long hash_a = reinterpret_cast<PyStringObject *>(a)->ob_shash;
    long hash_b = reinterpret_cast<PyStringObject *>(b)->ob_shash;
    if (hash_a != -1 && hash_b != -1 && hash_a != hash_b) {
        return 0;
    }
    return std::memcmp(characters_a, characters_b, static_cast<std::size_t>(length)) == 0;
}

namespace {

// A build with two-byte Unicode holds a character past U+FFFF as a surrogate pair.
constexpr bool narrow_unicode = sizeof(Py_UNICODE) == 2;

// The code units of the character at `units[0]`: two for a surrogate pair of a narrow build.
Py_ssize_t character_length(const Py_UNICODE *units, Py_ssize_t remaining) {
    if (narrow_unicode && remaining >= 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF &&
        units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
        return 2;
    }
    return 1;
}

unsigned long code_point(const Py_UNICODE *units, Py_ssize_t length) {
    if (length == 2) {
        return 0x10000 + ((static_cast<unsigned long>(units[0]) - 0xD800) << 10) +
               (static_cast<unsigned long>(units[1]) - 0xDC00);
    }
    return static_cast<unsigned long>(units[0]);
}

// The escape that backslashreplace gives a character: \xNN, \uNNNN or \UNNNNNNNN.
void append_escape(std::string &shown, unsigned long character) {
    char escape[16];
    if (character < 0x100) {
        std::snprintf(escape, sizeof escape, "\\x%02lx", character);
    } else if (character < 0x10000) {
        std::snprintf(escape, sizeof escape, "\\u%04lx", character);
    } else {
        std::snprintf(escape, sizeof escape, "\\U%08lx", character);
    }
    shown += escape;
}

// The keyword by the default encoding, each character that it cannot encode shown as the
// escape of its code point. The host's own backslashreplace escapes a surrogate pair of a
// narrow build half by half; here the pair is the one character it stands for, so that a
// keyword reads the same on both widths.
object escaped_keyword(handle keyword) {
    const char *encoding = PyUnicode_GetDefaultEncoding();
    const Py_UNICODE *units = PyUnicode_AS_UNICODE(keyword.ptr());
    const Py_ssize_t size = PyUnicode_GET_SIZE(keyword.ptr());
    std::string shown;
    for (Py_ssize_t at = 0; at < size;) {
        const Py_ssize_t length = character_length(units + at, size - at);
        object encoded = steal_reference(PyUnicode_Encode(units + at, length, encoding, "strict"));
        if (encoded) {
            shown.append(PyString_AS_STRING(encoded.ptr()),
                         static_cast<std::size_t>(PyString_GET_SIZE(encoded.ptr())));
        } else if (PyErr_ExceptionMatches(PyExc_UnicodeError)) {
            PyErr_Clear();
            append_escape(shown, code_point(units + at, length));
        } else {
            return {};
        }
        at += length;
    }
    return steal_reference(PyString_FromStringAndSize(shown.data(),
                                                      static_cast<Py_ssize_t>(shown.size())));
}

}  // namespace

object keyword_display_bytes(handle keyword) {
    if (PyString_Check(keyword.ptr())) {
        return borrow_reference(keyword.ptr());
    }
    // The default encoding first, as the host converts a unicode keyword; what it cannot
    // encode is shown escaped rather than turning the TypeError into an encoding error.
    object shown = steal_reference(
        PyUnicode_AsEncodedString(keyword.ptr(), PyUnicode_GetDefaultEncoding(), "strict"));
    if (shown || !PyErr_ExceptionMatches(PyExc_UnicodeError)) {
        return shown;
    }
    PyErr_Clear();
    return escaped_keyword(keyword);
}

const char *bytes_characters(handle bytes) { return PyString_AS_STRING(bytes.ptr()); }

object file_system_path(handle path) {
    PyObject *value = path.ptr();
    object encoded;
    if (PyString_Check(value)) {
        encoded = borrow_reference(value);
    } else if (PyUnicode_Check(value)) {
        // A null encoding is the default one, as os.stat falls back when none is known.
        encoded = steal_reference(
            PyUnicode_AsEncodedString(value, Py_FileSystemDefaultEncoding, "strict"));
        if (!encoded) {
            return {};
        }
    } else {
        PyErr_Format(PyExc_TypeError, "coercing to Unicode: need string or buffer, %.200s found",
                     Py_TYPE(value)->tp_name);
        return {};
    }
    if (std::strlen(PyString_AS_STRING(encoded.ptr())) !=
        static_cast<std::size_t>(PyString_GET_SIZE(encoded.ptr()))) {
        PyErr_SetString(PyExc_TypeError, "must be encoded string without NULL bytes, not str");
        return {};
    }
    return encoded;
}

int encodes_strictly(handle text, handle encoding) {
    PyObject *string = text.ptr();
    if (!PyUnicode_Check(string)) {
        return 1;
    }
    // None (no encoding known) means the default encoding.
    const char *codec = nullptr;
    if (encoding.ptr() != Py_None) {
        codec = PyString_AsString(encoding.ptr());
        if (codec == nullptr) {
            return -1;
        }
    }
    return encodes_with(text, codec);
}

object describe_function(handle qualified_name, const void *address) {
    return steal_reference(PyString_FromFormat("<function %s at %p>",
                                               PyString_AsString(qualified_name.ptr()), address));
}

}  // namespace host
