// The refusals of every entry, checked before a parallel run writes anything, with the one-process run's statements.
#include "driver/job.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/numbers.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"

namespace driver {

namespace {

using host::handle;
using host::object;
using runtime::failed_at;
namespace line = runtime::source_line;

// failed_at for the statements that return a value.
object failed_with_no_value(int statement_line) {
    failed_at(statement_line);
    return {};
}

// format_text.format(*values)
object formatted(handle format_text, std::initializer_list<handle> values) {
    object format = host::attribute(format_text, runtime::state().names.format);
    if (!format) return {};
    return host::call(format, values);
}

object output_path(const job &run, handle out_name) {
    const runtime::prepared_names &n = runtime::state().names;
    object join = run.path_function(n.join);
    if (!join) return {};
    object out_dir = run.scope.lookup(n.out_dir);
    if (!out_dir) return {};
    return host::call(join, {out_dir, out_name});
}

// What the entry at `i` would meet when the run comes to it: the directory then holds the
// listing with every earlier hand-over and output (`present`, in place only), and
// `last_writer` maps each output name written so far to its entry.
struct simulated_directory {
    object present;      // set of names, or empty when the directories differ
    object last_writer;  // dict: output name -> position
};

// The hand-over of the entry: refused when its destination will be occupied by then.
bool check_hand_over(const job &run, simulated_directory &directory, handle entry) {
    const runtime::prepared_names &n = runtime::state().names;
    object name = run.scope.lookup(n.name);
    if (!name) return failed_at(line::hand_over_name);
    object destination = formatted(n.handover_name_format, {name});
    if (!destination) return failed_at(line::hand_over_name);
    int taken = PySet_Contains(directory.present.ptr(), destination.ptr());
    if (taken < 0) return failed_at(line::hand_over);
    if (taken) {
        object in_file = run.scope.lookup(n.in_file);
        if (!in_file) return failed_at(line::hand_over);
        object out_file = output_path(run, destination);
        if (!out_file) return failed_at(line::hand_over);
        host::raise_file_exists(in_file, out_file);
        return failed_at(line::hand_over);
    }
    if (PySet_Discard(directory.present.ptr(), entry.ptr()) < 0 ||
        PySet_Add(directory.present.ptr(), destination.ptr()) < 0) {
        return failed_at(line::hand_over);
    }
    return true;
}

// Every output name of the entry at `i`, from `angle` on: refused over an input of the run;
// returns the sorted tuple of earlier entries that write one of the same names.
object check_outputs(const job &run, simulated_directory &directory, handle i, object angle) {
    const runtime::module_state &s = runtime::state();
    const runtime::prepared_names &n = s.names;
    object name = run.scope.lookup(n.name);
    if (!name) return failed_with_no_value(line::sweep_output_name);
    object step = run.scope.lookup(n.interval_angle);
    if (!step) return failed_with_no_value(line::sweep_advance);
    object earlier = host::steal_reference(PyList_New(0));
    if (!earlier) return {};
    for (;;) {
        int below = PyObject_RichCompareBool(angle.ptr(), s.full_turn.ptr(), Py_LT);
        if (below < 0) return failed_with_no_value(line::sweep_test);
        if (!below) break;
        object out_name = formatted(n.output_name_format, {name, angle});
        if (!out_name) return failed_with_no_value(line::sweep_output_name);
        if (run.protected_names) {
            int is_input = PySet_Contains(run.protected_names.ptr(), out_name.ptr());
            if (is_input < 0) return failed_with_no_value(line::sweep_write);
            if (is_input) {
                object out_file = output_path(run, out_name);
                if (out_file) refuse_writing_over_input(out_file);
                return failed_with_no_value(line::sweep_write);
            }
        }
        PyObject *writer = host::find_in_dict(directory.last_writer, out_name);  // borrowed
        if (writer == nullptr && PyErr_Occurred()) return {};
        if (writer != nullptr && PyList_Append(earlier.ptr(), writer) < 0) return {};
        if (PyDict_SetItem(directory.last_writer.ptr(), out_name.ptr(), i.ptr()) < 0) return {};
        if (directory.present && PySet_Add(directory.present.ptr(), out_name.ptr()) < 0) {
            return {};
        }
        angle = host::steal_reference(PyNumber_Add(angle.ptr(), step.ptr()));
        if (!angle) return failed_with_no_value(line::sweep_advance);
    }
    // Each earlier writer once, in listing order.
    object unique = host::steal_reference(PySet_New(earlier.ptr()));
    if (!unique) return {};
    object ordered = host::steal_reference(PySequence_List(unique.ptr()));
    if (!ordered || PyList_Sort(ordered.ptr()) < 0) return {};
    return host::steal_reference(PyList_AsTuple(ordered.ptr()));
}

}  // namespace

object check_before_writing(job &run) {
    const runtime::module_state &s = runtime::state();
    const runtime::prepared_names &n = s.names;
    int in_place = run.compare_names(n.in_dir, n.out_dir, Py_EQ);
    if (in_place < 0) return failed_with_no_value(line::case_test);
    object names = run.scope.lookup(n.names);
    if (!names) return failed_with_no_value(line::file_range);
    object entries = host::steal_reference(PySequence_List(names.ptr()));
    if (!entries) return failed_with_no_value(line::file_range);
    simulated_directory directory;
    directory.last_writer = host::steal_reference(PyDict_New());
    if (!directory.last_writer) return {};
    if (in_place) {
        directory.present = host::steal_reference(PySet_New(entries.ptr()));
        if (!directory.present) return {};
    }
    const Py_ssize_t count = PyList_GET_SIZE(entries.ptr());
    object waits = host::steal_reference(PyList_New(0));
    if (!waits) return {};
    for (Py_ssize_t index = 0; index < count; ++index) {
        object i = host::make_index(index);
        if (!i) return {};
        if (!check_entry_at(run, i)) return {};
        object angle = s.zero;
        if (in_place) {
            if (!check_hand_over(run, directory, PyList_GET_ITEM(entries.ptr(), index))) return {};
            angle = run.scope.lookup(n.interval_angle);
            if (!angle) return failed_with_no_value(line::start_angle_in_place);
        }
        object earlier = check_outputs(run, directory, i, angle);
        if (!earlier || PyList_Append(waits.ptr(), earlier.ptr()) < 0) return {};
    }
    return waits;
}

}  // namespace driver
