// Borrowed and owned references to host objects, and a scope that keeps a pending exception aside.
#pragma once

#include <Python.h>

#include <utility>

namespace host {

struct borrow_t {};
struct steal_t {};
inline constexpr borrow_t borrow{};
inline constexpr steal_t steal{};

// A borrowed reference: never counted, never released. Valid only while its owner keeps the object.
class handle {
public:
    handle() = default;
    handle(PyObject *pointer) : pointer_(pointer) {}

    PyObject *ptr() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    bool is(handle other) const { return pointer_ == other.pointer_; }

protected:
    PyObject *pointer_ = nullptr;
};

// An owned reference. Empty means "failed, with the host exception set" wherever a step returns one.
class object : public handle {
public:
    object() = default;
    object(PyObject *pointer, steal_t) : handle(pointer) {}
    object(PyObject *pointer, borrow_t) : handle(pointer) { Py_XINCREF(pointer_); }
    object(const object &other) : handle(other.pointer_) { Py_XINCREF(pointer_); }
    object(object &&other) noexcept : handle(other.release()) {}
    ~object() { Py_XDECREF(pointer_); }

    object &operator=(object other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }

    // Hands the reference to the caller; this object becomes empty.
    PyObject *release() {
        PyObject *pointer = pointer_;
        pointer_ = nullptr;
        return pointer;
    }

    // Drops the reference. The old object is released only after the field is empty, so that
    // a finalizer running during the release never sees a dangling pointer here.
    void reset() {
        PyObject *old = pointer_;
        pointer_ = nullptr;
        Py_XDECREF(old);
    }

    // A new owned reference to the same object, for handing to a call that steals.
    PyObject *new_reference() const {
        Py_XINCREF(pointer_);
        return pointer_;
    }
};

// A new reference to `pointer`, for returning from a C slot; `pointer` must not be null.
inline PyObject *new_reference_to(PyObject *pointer) {
    Py_INCREF(pointer);
    return pointer;
}

// A new reference to `pointer`, or to None when it is null: how optional fields read.
inline PyObject *value_or_none(PyObject *pointer) { return new_reference_to(pointer ? pointer : Py_None); }

// Stores a new reference to `value` (which may be null) in `field` and only then releases the
// old value, so that code run by that release never sees a dangling field.
inline void replace_field(PyObject **field, PyObject *value) {
    PyObject *old = *field;
    Py_XINCREF(value);
    *field = value;
    Py_XDECREF(old);
}

// The hosts disagree on whether the names in member and attribute tables are const; the tables
// are static data that nothing writes through.
inline char *table_name(const char *name) { return const_cast<char *>(name); }

// Takes ownership of a new reference returned by the C API (null stays empty).
inline object steal_reference(PyObject *pointer) { return object(pointer, steal); }
inline object borrow_reference(PyObject *pointer) { return object(pointer, borrow); }

// Sets the pending exception aside for the life of the scope and restores it at the end. The
// calls made inside must not leave an exception of their own; any that they leave is dropped.
class error_scope {
public:
    error_scope() { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~error_scope() {
        PyErr_Clear();
        PyErr_Restore(type_, value_, traceback_);
    }
    error_scope(const error_scope &) = delete;
    error_scope &operator=(const error_scope &) = delete;

private:
    PyObject *type_ = nullptr;
    PyObject *value_ = nullptr;
    PyObject *traceback_ = nullptr;
};

}  // namespace host
