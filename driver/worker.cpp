// A worker's side of the parallel modes: entries of a run processed with the one-process run's statements.
#include "driver/worker.h"

#include "driver/features.h"
#include "driver/file_loop.h"
#include "driver/job.h"
#include "driver/names.h"
#include "driver/progress.h"
#include "driver/protocol.h"
#include "driver/settings.h"
#include "host/calls.h"
#include "host/display.h"
#include "host/python2_statements.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"
#include "runtime/traceback.h"

namespace driver {

namespace {

using host::handle;
using host::object;
using runtime::failed_at;
namespace line = runtime::source_line;
namespace wire = driver::protocol;

// The attribute of the engine module that holds the worker's own module once it is made.
constexpr const char *worker_module_attribute = "_batch_module";

// The entry's ending: the module-level entry recorded, then the text of the host's display.
// Empty, with the exception left pending, for what is no Exception (an interrupt, a stop).
object ending_of_failure(const wire::types &types, handle globals, int line) {
    if (globals) runtime::record_failure(runtime::module_function_name, line, globals);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return {};
    object text = host::render_pending_exception();
    if (!text) return {};
    return host::call(types.ending, {text});
}

object result(const wire::types &types, handle position, handle lines, handle ending,
              handle skipped = handle()) {
    return host::call(types.result, {position, lines, ending ? ending : handle(Py_None),
                                     skipped ? skipped : handle(Py_None)});
}

// names[i] reads the entry of position i, as from the command's listing.
bool store_entries(const job &run, handle pairs) {
    object entries = host::steal_reference(PyDict_New());
    if (!entries) return false;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(pairs.ptr()); ++k) {
        object pair[2];
        if (!host::unpack_exactly(PySequence_Fast_GET_ITEM(pairs.ptr(), k), pair, 2)) return false;
        if (PyDict_SetItem(entries.ptr(), pair[0].ptr(), pair[1].ptr()) < 0) return false;
    }
    return run.scope.store(names().names, entries);
}

// 1 when the module state holds the worker's own module, 0 when it holds none or another
// (the command's "__main__", inherited by a fork), -1 with the exception set.
int holds_own_module(handle engine) {
    PyObject *own = PyObject_GetAttrString(engine.ptr(), worker_module_attribute);
    if (own == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    const bool same = own == runtime::state().module.ptr();
    Py_DECREF(own);
    return same;
}

}  // namespace

PyObject *run_entries(PyObject *self, PyObject *batch, PyObject *before_entry,
                      module_initializer initialize) {
    wire::types types;
    if (!wire::fetch_types(types)) return nullptr;
    handle settings = wire::field(batch, wire::batch_settings, wire::batch_fields, "Batch");
    if (!settings) return nullptr;
    object pairs = host::steal_reference(
        PySequence_Fast(PyTuple_GET_ITEM(batch, wire::batch_entries), "the entries of a Batch"));
    if (!pairs) return nullptr;
    object results = host::steal_reference(PyList_New(0));
    if (!results) return nullptr;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(pairs.ptr());
    if (count == 0) return results.release();
    object first_position = host::item_at(PySequence_Fast_GET_ITEM(pairs.ptr(), 0), 0);
    if (!first_position) return nullptr;

    int own = holds_own_module(self);
    if (own < 0) return nullptr;
    if (!own) {
        // Once per worker: the engine reads the protocol's fields by position.
        if (!wire::check_field_names(types)) return nullptr;
        // The imports fail here as they would in the one-process run, once per worker.
        object module = host::steal_reference(initialize(worker_module_name));
        if (!module) {
            object ending = ending_of_failure(types, {}, 0);
            if (!ending) return nullptr;
            object no_lines = host::steal_reference(PyList_New(0));
            if (!no_lines) return nullptr;
            object failed = result(types, first_position, no_lines, ending);
            if (!failed || PyList_Append(results.ptr(), failed.ptr()) < 0) return nullptr;
            return results.release();
        }
        if (PyObject_SetAttrString(self, worker_module_attribute, module.ptr()) < 0) {
            return nullptr;
        }
    }

    job run = module_job();
    run.settings = host::borrow_reference(settings.ptr());
    if (!read_options(run) || !store_run_values_of_settings(run, settings) ||
        !store_entries(run, pairs)) {
        return nullptr;
    }
    // The lines go to the command, which prints them with their statements' lines.
    auto own_lines = std::make_unique<worker_lines>(types.line);
    worker_lines &lines = *own_lines;
    run.progress = std::move(own_lines);
    for (Py_ssize_t k = 0; k < count; ++k) {
        object position = host::item_at(PySequence_Fast_GET_ITEM(pairs.ptr(), k), 0);
        if (!position) return nullptr;
        if (before_entry != Py_None) {
            object go_on = host::call(handle(before_entry), {position});
            int going = go_on ? host::truth(go_on) : -1;
            if (going < 0) return nullptr;
            if (!going) break;
        }
        entry_state entry = run.features.new_entry(position);
        object ending;
        // The features' part of an entry and of the batch ends with the entry, and with the
        // batch's last: a failure there is the entry's, at the write.
        const bool made =
            run_entry(run, entry) &&
            (run.features.entry_made(run, entry) || failed_at(line::sweep_write)) &&
            (k + 1 < count || run.features.batch_made(run) || failed_at(line::sweep_write));
        if (!made) {
            ending = ending_of_failure(types, run.scope.globals, runtime::state().failed_line);
            if (!ending) return nullptr;
        }
        object entry_lines = lines.take_lines();
        if (!entry_lines) return nullptr;
        object done = result(types, position, entry_lines, ending, entry.skip_reason);
        if (!done || PyList_Append(results.ptr(), done.ptr()) < 0) return nullptr;
        if (ending) break;
    }
    return results.release();
}

}  // namespace driver
