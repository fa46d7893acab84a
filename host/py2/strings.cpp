// Host strings on 2.7: byte strings for names and texts, unicode as the other form of a keyword.
#include "host/strings.h"

#include "host/common/family_parts.h"

#include <cstring>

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
    return steal_reference(PyUnicode_AsEncodedString(keyword.ptr(), PyUnicode_GetDefaultEncoding(),
                                                     "backslashreplace"));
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
