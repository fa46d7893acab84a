// The refusals of every entry, checked before a parallel run writes anything, with the one-process run's statements.
#include "driver/job.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/numbers.h"
#include "runtime/source_lines.h"
#include "driver/names.h"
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

// What the entry at `i` would meet when the run comes to it. An output name "{stem}_{angle}.jpg"
// equals another one only for the same stem (an angle is written in digits alone), so the
// entries that write the same files are those of one stem (cat.png and cat.jpg), and a
// hand-over's destination "{stem}_0.jpg" can be taken only by an entry of the listing or an
// earlier hand-over (in place the sweep starts above 0 degrees).
struct simulated_directory {
    object present;      // in place: the listing as hand-overs change it; else empty
    object last_writer;  // dict: stem -> the last entry of that stem so far
};

// The hand-over of the entry: refused when its destination will be occupied by then.
bool check_hand_over(const job &run, simulated_directory &directory, handle entry) {
    const driver_names &n = names();
    object name = run.scope.lookup(n.name);
    if (!name) return failed_at(line::hand_over_name);
    object destination = hand_over_name(run, name);
    if (!destination) return failed_at(line::hand_over_name);
    int taken = PySet_Contains(directory.present.ptr(), destination.ptr());
    if (taken < 0) return failed_at(line::hand_over);
    if (taken) {
        object in_file = run.scope.lookup(n.in_file);
        if (!in_file) return failed_at(line::hand_over);
        object out_file = joined(run, n.out_dir, destination);
        if (!out_file) return failed_at(line::hand_over);
        // A store's hand-over that a stopped run cut between copy and removal is finished at
        // the entry's turn (file_loop.cpp), not refused.
        if (is_url(out_file)) {
            object held = call_store("holds_hand_over", {in_file, out_file});
            int finished = held ? host::truth(held) : -1;
            if (finished < 0) return failed_at(line::hand_over);
            taken = !finished;
        }
        if (taken) {
            host::raise_file_exists(in_file, out_file);
            return failed_at(line::hand_over);
        }
    }
    if (PySet_Discard(directory.present.ptr(), entry.ptr()) < 0 ||
        PySet_Add(directory.present.ptr(), destination.ptr()) < 0) {
        return failed_at(line::hand_over);
    }
    return true;
}

// Every output name of the entry at `i`, from `angle` on: refused where it names an input
// still unread at that point of the run; where it names an input read earlier, that input's
// position is added to `read_first`, the entries that must be complete before this one writes.
// The output name of the entry `name` at `angle`: refused where it names an input still unread
// at that point of the run; where it names an input read earlier, that input's position is
// added to `read_first`.
bool check_output_spares_inputs(const job &run, handle name, handle angle, handle i,
                                handle read_first) {
    object out_name = output_name(run, name, angle);
    if (!out_name) return failed_at(line::sweep_output_name);
    object position = protected_input(run, out_name);
    if (!position) return failed_at(line::sweep_write);
    if (position.ptr() == Py_None) return true;
    int unread = PyObject_RichCompareBool(position.ptr(), i.ptr(), Py_GT);
    if (unread < 0) return failed_at(line::sweep_write);
    if (unread) {
        object out_file = joined(run, names().out_dir, out_name);
        if (out_file) refuse_writing_over_input(out_file);
        return failed_at(line::sweep_write);
    }
    return PyList_Append(read_first.ptr(), position.ptr()) == 0 || failed_at(line::sweep_write);
}

// Every output name of the entry at `i`, from `angle` on, or at each listed angle (--angles)
// that the sweep writes, checked by check_output_spares_inputs.
bool check_outputs_spare_inputs(const job &run, object angle, bool in_place, handle i,
                                handle read_first) {
    const driver_names &n = names();
    object name = run.scope.lookup(n.name);
    if (!name) return failed_at(line::sweep_output_name);
    object listed = listed_angles(run);
    if (!listed) return failed_at(line::sweep_test);
    if (listed.ptr() != Py_None) {
        object texts = host::steal_reference(PySequence_Fast(listed.ptr(), "the angles"));
        if (!texts) return failed_at(line::sweep_test);
        for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(texts.ptr()); ++k) {
            handle text = PySequence_Fast_GET_ITEM(texts.ptr(), k);
            int swept = listed_angle_swept(text, in_place);
            if (swept < 0) return failed_at(line::sweep_test);
            if (swept && !check_output_spares_inputs(run, name, text, i, read_first)) {
                return false;
            }
        }
        return true;
    }
    object step = run.scope.lookup(n.interval_angle);
    if (!step) return failed_at(line::sweep_advance);
    for (;;) {
        int below = PyObject_RichCompareBool(angle.ptr(), n.full_turn.ptr(), Py_LT);
        if (below < 0) return failed_at(line::sweep_test);
        if (!below) return true;
        if (!check_output_spares_inputs(run, name, angle, i, read_first)) return false;
        angle = host::steal_reference(PyNumber_Add(angle.ptr(), step.ptr()));
        if (!angle) return failed_at(line::sweep_advance);
    }
}

// The earlier entry whose files the entry at `i` writes again, if any, added to `waits`.
bool add_earlier_writer(const job &run, simulated_directory &directory, handle i,
                        handle waits) {
    object name = run.scope.lookup(names().name);
    if (!name) return false;
    PyObject *writer = host::find_in_dict(directory.last_writer, name);  // borrowed
    if (writer == nullptr && PyErr_Occurred()) return false;
    if (writer != nullptr && PyList_Append(waits.ptr(), writer) < 0) return false;
    return PyDict_SetItem(directory.last_writer.ptr(), name.ptr(), i.ptr()) == 0;
}

}  // namespace

object check_before_writing(job &run) {
    const driver_names &n = names();
    int in_place = run.compare_names(n.in_dir, n.out_dir, Py_EQ);
    if (in_place < 0) return failed_with_no_value(line::case_test);
    object listing = run.scope.lookup(n.names);
    if (!listing) return failed_with_no_value(line::file_range);
    object entries = host::steal_reference(PySequence_List(listing.ptr()));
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
        object angle = n.zero;
        if (in_place) {
            if (!check_hand_over(run, directory, PyList_GET_ITEM(entries.ptr(), index))) return {};
            angle = run.scope.lookup(n.interval_angle);
            if (!angle) return failed_with_no_value(line::start_angle_in_place);
        }
        object earlier = host::steal_reference(PyList_New(0));
        if (!earlier) return {};
        if (run.protected_names &&
            !check_outputs_spare_inputs(run, angle, in_place == 1, i, earlier)) {
            return {};
        }
        if (!add_earlier_writer(run, directory, i, earlier)) return {};
        object waited_for = host::steal_reference(PyList_AsTuple(earlier.ptr()));
        if (!waited_for || PyList_Append(waits.ptr(), waited_for.ptr()) < 0) return {};
    }
    return waits;
}

}  // namespace driver
