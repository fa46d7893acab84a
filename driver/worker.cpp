// A worker's side of the parallel modes: entries of a run processed with the one-process run's statements.
#include "driver/worker.h"

#include "driver/job.h"
#include "host/calls.h"
#include "host/display.h"
#include "host/unpack.h"
#include "module/init.h"
#include "runtime/state.h"
#include "runtime/traceback.h"

namespace driver {

namespace {

using host::handle;
using host::object;

// The name of the module whose namespace the worker's entries run in. Never "__main__", so
// that its initialization never starts a run of its own.
constexpr const char *namespace_module = "_swivel_batch";

// The entry's ending: the module-level entry recorded, then the text of the host's display.
// Empty, with the exception left pending, for what is no Exception (an interrupt, a stop).
object ending_of_failure(handle globals, int line) {
    if (globals) runtime::record_failure(runtime::module_function_name, line, globals);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return {};
    return host::render_pending_exception();
}

object result(handle position, handle lines, handle ending) {
    return host::make_tuple({position, lines, ending ? ending : handle(Py_None)});
}

// The namespace's run values, as the command's set-up left them.
bool store_settings(const job &run, handle settings, handle batch) {
    const runtime::prepared_names &n = runtime::state().names;
    object values[4];
    if (!host::unpack_exactly(settings, values, 4)) return false;
    handle names[4] = {n.in_dir, n.out_dir, n.interval_angle, n.num};
    for (int k = 0; k < 4; ++k) {
        if (!run.scope.store(names[k], values[k])) return false;
    }
    // names[i] reads the entry of position i, as from the command's listing.
    object entries = host::steal_reference(PyDict_New());
    if (!entries) return false;
    object pairs = host::steal_reference(PySequence_Fast(batch.ptr(), "batch"));
    if (!pairs) return false;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(pairs.ptr()); ++k) {
        object pair[2];
        if (!host::unpack_exactly(PySequence_Fast_GET_ITEM(pairs.ptr(), k), pair, 2)) return false;
        if (PyDict_SetItem(entries.ptr(), pair[0].ptr(), pair[1].ptr()) < 0) return false;
    }
    return run.scope.store(n.names, entries);
}

}  // namespace

PyObject *run_entries(PyObject *, PyObject *arguments) {
    PyObject *settings = nullptr, *batch = nullptr;  // borrowed
    if (!PyArg_ParseTuple(arguments, "OO:run_entries", &settings, &batch)) return nullptr;
    object pairs = host::steal_reference(PySequence_Fast(batch, "batch"));
    if (!pairs) return nullptr;
    object results = host::steal_reference(PyList_New(0));
    if (!results) return nullptr;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(pairs.ptr());
    if (count == 0) return results.release();
    object first_position = host::item_at(PySequence_Fast_GET_ITEM(pairs.ptr(), 0), 0);
    if (!first_position) return nullptr;
    object no_lines = host::steal_reference(PyList_New(0));
    if (!no_lines) return nullptr;

    if (!runtime::state().module) {
        // The imports fail here as they would in the one-process run, once per worker.
        object module = host::steal_reference(module::initswivel(namespace_module));
        if (!module) {
            object ending = ending_of_failure({}, 0);
            if (!ending) return nullptr;
            object failed = result(first_position, no_lines, ending);
            if (!failed || PyList_Append(results.ptr(), failed.ptr()) < 0) return nullptr;
            return results.release();
        }
    }

    job run = module_job();
    if (!store_settings(run, settings, pairs)) return nullptr;
    for (Py_ssize_t k = 0; k < count; ++k) {
        object position = host::item_at(PySequence_Fast_GET_ITEM(pairs.ptr(), k), 0);
        if (!position) return nullptr;
        run.progress_sink = host::steal_reference(PyList_New(0));
        if (!run.progress_sink) return nullptr;
        object ending;
        if (!run_entry(run, position)) {
            ending = ending_of_failure(run.scope.globals, runtime::state().failed_line);
            if (!ending) return nullptr;
        }
        object done = result(position, run.progress_sink, ending);
        if (!done || PyList_Append(results.ptr(), done.ptr()) < 0) return nullptr;
        if (ending) break;
    }
    return results.release();
}

}  // namespace driver
