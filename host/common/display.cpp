// The host's own display of an exception, as text, and raw writes to standard error.
#include "host/display.h"

#include "host/calls.h"
#include "host_family.h"

#include <signal.h>

namespace host {

namespace {

// 2.7 names its parameters char *; the names are not written through.
char *c_name(const char *name) { return const_cast<char *>(name); }

object new_display_buffer() {
    object io = steal_reference(PyImport_ImportModule("io"));
    if (!io) return {};
    object buffer_class =
        steal_reference(PyObject_GetAttrString(io.ptr(), family::display_buffer_class));
    if (!buffer_class) return {};
    return call(buffer_class, {});
}

// Holds back every signal for its life: a handler that raises (a worker's stop) would otherwise
// run inside the display, while standard error is the buffer, and the display would report
// it on the process's own descriptor instead.
class signals_held {
public:
    signals_held() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~signals_held() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

private:
    sigset_t previous_;
};

}  // namespace

object render_pending_exception() {
    signals_held held;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    object owned_type = steal_reference(type);
    object owned_value = steal_reference(value);
    object owned_traceback = steal_reference(traceback);
    // A signal that came before the hold has its handler still to run, at the next call into
    // the host's own code, which the display makes: a stop raised there would cut the
    // display short (3.12 then dumps the exception on the process's own standard error).
    // Its handlers run here instead; when one raises, its exception is the one pending and
    // there is nothing to render.
    if (PyErr_CheckSignals() != 0) return {};
    object buffer = new_display_buffer();
    if (!buffer) return {};
    object standard_error = borrow_reference(PySys_GetObject(c_name("stderr")));
    if (PySys_SetObject(c_name("stderr"), buffer.ptr()) != 0) return {};
    PyErr_Display(owned_type.ptr(), owned_value.ptr(), owned_traceback.ptr());
    PyErr_Clear();
    if (PySys_SetObject(c_name("stderr"), standard_error ? standard_error.ptr() : Py_None) != 0) {
        return {};
    }
    return steal_reference(PyObject_CallMethod(buffer.ptr(), c_name("getvalue"), nullptr));
}

void write_to_standard_error(handle text) {
    error_scope pending;
    PyObject *stream = PySys_GetObject(c_name("stderr"));  // borrowed
    if (stream == nullptr || stream == Py_None) return;
    if (PyFile_WriteObject(text.ptr(), stream, Py_PRINT_RAW) != 0) return;
    PyObject *flushed = PyObject_CallMethod(stream, c_name("flush"), nullptr);
    Py_XDECREF(flushed);
}

}  // namespace host
