// What code that computes outside the interpreter needs: memory by the buffer protocol, the lock released, a built-in function's identity.
#pragma once

#include "host/object.h"

namespace host {

// An object's memory, held through the buffer protocol for the life of the view: while it is
// held the exporter can neither free nor resize it (NumPy refuses a resize), so a computation
// may read it with the interpreter's lock released.
class buffer_view {
public:
    buffer_view() = default;
    buffer_view(const buffer_view &) = delete;
    buffer_view &operator=(const buffer_view &) = delete;
    ~buffer_view() { release(); }

    // Takes the buffer of `value` with its shape, strides and item format. False, with no
    // exception left, when the object exports none or refuses the request (a read-only one
    // asked for `writable`).
    bool acquire(handle value, bool writable);
    void release();

    void *data() const { return view_.buf; }
    int dimensions() const { return view_.ndim; }
    Py_ssize_t extent(int axis) const { return view_.shape[axis]; }
    Py_ssize_t stride(int axis) const { return view_.strides[axis]; }
    Py_ssize_t item_size() const { return view_.itemsize; }
    // The struct-module format of an item ("B" for bytes, "d" for doubles), without a
    // native byte-order prefix.
    const char *format() const;

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Releases the interpreter's lock for the life of the scope, as a library releases it around
// a long computation. Nothing in the scope may touch a host object.
class unlocked_scope {
public:
    unlocked_scope() : state_(PyEval_SaveThread()) {}
    ~unlocked_scope() { PyEval_RestoreThread(state_); }
    unlocked_scope(const unlocked_scope &) = delete;
    unlocked_scope &operator=(const unlocked_scope &) = delete;

private:
    PyThreadState *state_;
};

// A function of a C extension, exactly the built-in function type: its C code, its name and
// the object it is bound to (null for a module function that is bound to none).
struct builtin_function {
    const void *code = nullptr;
    const char *name = nullptr;
    PyObject *self = nullptr;
};

// Whether `value` is exactly a built-in function; `out` describes it when it is.
bool builtin_function_of(handle value, builtin_function &out);

}  // namespace host
