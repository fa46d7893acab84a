// Host strings on 3.x: str for names and texts, bytes as the other form of a keyword.
#include "host/strings.h"

#include "host/common/family_parts.h"

#include <cstring>

namespace host {

object intern_name(const char *identifier) {
    object name = steal_reference(PyUnicode_InternFromString(identifier));
    if (name && PyObject_Hash(name.ptr()) == -1) {
        return {};
    }
    return name;
}

object make_text(const char *characters, std::size_t length) {
    object text = steal_reference(
        PyUnicode_FromStringAndSize(characters, static_cast<Py_ssize_t>(length)));
    if (text && PyObject_Hash(text.ptr()) == -1) {
        return {};
    }
    return text;
}

object decode_argument(const char *argument) {
    return steal_reference(PyUnicode_DecodeFSDefault(argument));
}

object encode_argument(handle argument) {
    if (!PyUnicode_Check(argument.ptr())) {
        PyErr_Format(PyExc_TypeError, "a command-line argument must be str, not %.200s",
                     Py_TYPE(argument.ptr())->tp_name);
        return {};
    }
    return steal_reference(PyUnicode_EncodeFSDefault(argument.ptr()));
}

bool is_text(handle value) { return PyUnicode_Check(value.ptr()); }

bool is_keyword_string(handle value) {
    return PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr());
}

bool is_other_string(handle value) { return PyBytes_Check(value.ptr()); }

bool text_equals(handle value, const char *text) {
    PyObject *string = value.ptr();
    if (PyUnicode_Check(string)) {
        return PyUnicode_CompareWithASCIIString(string, text) == 0;
    }
    const Py_ssize_t length = static_cast<Py_ssize_t>(std::strlen(text));
    return PyBytes_GET_SIZE(string) == length &&
           std::memcmp(PyBytes_AS_STRING(string), text, static_cast<std::size_t>(length)) == 0;
}

const char *text_characters(handle text) { return PyUnicode_AsUTF8(text.ptr()); }

object describe_function(handle qualified_name, const void *address) {
    return steal_reference(
        PyUnicode_FromFormat("<function %U at %p>", qualified_name.ptr(), address));
}

namespace {

// The hash a str has already computed, or -1 while it has none; reading it avoids computing a
// hash that the comparison then drops. 3.15 gives the field an accessor of its own; before, the
// field is public in the str layout.
Py_hash_t known_hash(PyObject *text) {
#if PY_VERSION_HEX >= 0x030F0000
    return PyUnstable_Unicode_GET_CACHED_HASH(text);
#else
    return reinterpret_cast<PyASCIIObject *>(text)->hash;
#endif
}

}  // namespace

bool is_exact_text(handle value) { return PyUnicode_CheckExact(value.ptr()); }

int exact_texts_equal(handle left, handle right) {
    PyObject *a = left.ptr();
    PyObject *b = right.ptr();
    if (PyUnicode_READY(a) < 0 || PyUnicode_READY(b) < 0) {
        return -1;
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    if (length != PyUnicode_GET_LENGTH(b)) {
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    int kind = PyUnicode_KIND(a);
    if (kind != PyUnicode_KIND(b)) {
        return 0;
    }
    const void *data_a = PyUnicode_DATA(a);
    const void *data_b = PyUnicode_DATA(b);
    if (PyUnicode_READ(kind, data_a, 0) != PyUnicode_READ(kind, data_b, 0)) {
        return 0;
    }
    Py_hash_t hash_a = known_hash(a);
    Py_hash_t hash_b = known_hash(b);
    if (hash_a != -1 && hash_b != -1 && hash_a != hash_b) {
        return 0;
    }
    return std::memcmp(data_a, data_b, static_cast<std::size_t>(length) * kind) == 0;
}

object keyword_display_bytes(handle keyword) {
    if (PyBytes_Check(keyword.ptr())) {
        return borrow_reference(keyword.ptr());
    }
    return steal_reference(PyUnicode_AsEncodedString(keyword.ptr(), "utf-8", "backslashreplace"));
}

const char *bytes_characters(handle bytes) { return PyBytes_AS_STRING(bytes.ptr()); }

object file_system_path(handle path) {
    PyObject *encoded = nullptr;
    // The converter takes str, bytes and path-like values, and refuses an embedded NUL.
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) {
        return {};
    }
    return steal_reference(encoded);
}

int encodes_strictly(handle text, handle encoding) {
    PyObject *string = text.ptr();
    if (!PyUnicode_Check(string)) {
        return 1;
    }
    if (PyUnicode_READY(string) < 0) {
        return -1;
    }
    // ASCII, the usual name, fits every file-system encoding the host accepts.
    if (PyUnicode_IS_ASCII(string)) {
        return 1;
    }
    const char *codec = PyUnicode_AsUTF8(encoding.ptr());
    if (codec == nullptr) {
        return -1;
    }
    return encodes_with(text, codec);
}

}  // namespace host
