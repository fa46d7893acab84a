// The refusals of every entry, checked before a parallel run writes anything, with the one-process run's statements.
#include "driver/refusals.h"

#include "driver/command_module.h"
#include "driver/copy_names.h"
#include "driver/file_loop.h"
#include "driver/job.h"
#include "driver/names.h"
#include "driver/store.h"
#include "driver/writers.h"
#include "host/calls.h"
#include "host/errors.h"
#include "host/numbers.h"
#include "host/python2_statements.h"
#include "host/strings.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"

namespace driver {

namespace {

using host::handle;
using host::object;
using runtime::failed_at;
namespace line = runtime::source_line;

// What the entry at `i` would meet when the run comes to it. An output name "{stem}_{angle}.jpg"
// equals another one only for the same stem (an angle is written in digits alone), so the
// entries that write the same files are those of one stem (cat.png and cat.jpg), and a
// hand-over's destination "{stem}_0.jpg" can be taken only by an entry of the listing or an
// earlier hand-over (in place the sweep starts above 0 degrees).
struct simulated_directory {
    object present;      // in place: the listing as hand-overs change it; else empty
    object last_writer;  // dict: stem -> the last entry of that stem so far
    // dict: an entry of the listing -> the position of the earlier entry whose cut hand-over
    // (a store's) ends in it: that entry compares the two objects' bytes and removes its
    // source, so the later entry, whose own hand-over moves the object away, waits for it.
    object finishing;
};

// The hand-over of the entry at `i`: refused when its destination will be occupied by then.
bool check_hand_over(const job &run, simulated_directory &directory, handle entry, handle i) {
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
            object held = call_command_module("store", "holds_hand_over", {in_file, out_file});
            int finished = held ? host::truth(held) : -1;
            if (finished < 0) return failed_at(line::hand_over);
            taken = !finished;
            if (finished &&
                PyDict_SetItem(directory.finishing.ptr(), destination.ptr(), i.ptr()) < 0) {
                return failed_at(line::hand_over);
            }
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

// A resumed entry whose hand-over happened in the interrupted run: the folder holds its
// hand-over name, and its own name only if another entry's copy took it since.
bool note_handed_over(const job &run, simulated_directory &directory, handle entry) {
    object name = run.scope.lookup(names().name);
    if (!name) return failed_at(line::hand_over_name);
    object destination = hand_over_name(run, name);
    if (!destination || PySet_Discard(directory.present.ptr(), entry.ptr()) < 0 ||
        PySet_Add(directory.present.ptr(), destination.ptr()) < 0) {
        return failed_at(line::hand_over);
    }
    return true;
}

// Every output name of the entry at `i`, from `angle` on: refused where it names an input
// still unread at that point of the run; where it names an input read earlier, that input's
// position is added to `read_first`, the entries that must be complete before this one writes.
// An output name of the entry at `i`: refused where it names an input still unread at that
// point of the run; where it names an input read earlier, that input's position is added to
// `read_first`.
bool check_output_spares_inputs(const job &run, handle out_name, handle i, handle read_first) {
    object position = protected_input(run, out_name);
    if (!position) return failed_at(line::sweep_write);
    if (position.ptr() == Py_None) return true;
    int unread = PyObject_RichCompareBool(position.ptr(), i.ptr(), Py_GT);
    if (unread < 0) return failed_at(line::sweep_write);
    if (unread) {
        object out_file = joined(run, names().out_dir, out_name);
        if (out_file) refuse_writing_over_input(out_file, position);
        return failed_at(line::sweep_write);
    }
    return PyList_Append(read_first.ptr(), position.ptr()) == 0 || failed_at(line::sweep_write);
}

// Every output name of the entry at `i` (copy_names), checked by check_output_spares_inputs.
bool check_outputs_spare_inputs(const job &run, bool in_place, handle i, handle read_first) {
    object name = run.scope.lookup(names().name);
    if (!name) return failed_at(line::sweep_output_name);
    object out_names = copy_names(run, name, in_place);
    if (!out_names) return failed_at(line::sweep_output_name);
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(out_names.ptr()); ++k) {
        if (!check_output_spares_inputs(run, PyList_GET_ITEM(out_names.ptr(), k), i, read_first)) {
            return false;
        }
    }
    return true;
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

namespace {

// The walk over the listing that both the refusals and the plan take.
struct listing_walk {
    bool in_place = false;
    object entries;  // the listing as a list
    simulated_directory directory;
    object waits;  // for each entry, the tuple of the earlier positions it waits for
};

// The kinds of a local input directory's entries, read once for the walk (none for a
// store's URL). False with the exception set.
bool read_listed_kinds(const job &run, listed_kinds &kinds) {
    object in_dir = run.scope.lookup(names().in_dir);
    if (!in_dir) return false;
    if (is_url(in_dir)) return true;
    object path = host::file_system_path(in_dir);
    if (!path) {
        PyErr_Clear();  // a name the walk's own checks refuse, entry by entry
        return true;
    }
    kinds.read(host::bytes_characters(path));
    return true;
}

bool start_walk(job &run, listing_walk &walk) {
    const driver_names &n = names();
    int in_place = run.compare_names(n.in_dir, n.out_dir, Py_EQ);
    if (in_place < 0) return failed_at(line::case_test);
    walk.in_place = in_place > 0;
    object listing = run.scope.lookup(n.names);
    if (!listing) return failed_at(line::file_range);
    walk.entries = host::steal_reference(PySequence_List(listing.ptr()));
    if (!walk.entries) return failed_at(line::file_range);
    walk.directory.last_writer = host::steal_reference(PyDict_New());
    walk.directory.finishing = host::steal_reference(PyDict_New());
    if (!walk.directory.last_writer || !walk.directory.finishing) return false;
    if (walk.in_place) {
        walk.directory.present = host::steal_reference(PySet_New(walk.entries.ptr()));
        if (!walk.directory.present) return false;
    }
    walk.waits = host::steal_reference(PyList_New(0));
    return static_cast<bool>(walk.waits);
}

// The checks of `entry` (at `index`), its waits appended to `walk.waits`. An entry skipped
// (`skip_reason` set) is left as it is and waits for nothing.
bool check_one_entry(job &run, listing_walk &walk, entry_state &entry, Py_ssize_t index) {
    handle i = entry.position;
    if (!check_entry_at(run, entry)) return false;
    // A feature's refusal of the set-up (an entry without its mask); only a dry run's walk
    // meets it.
    if (!entry.skip_reason && !run.features.refuse(run, entry)) return failed_at(line::listing);
    object earlier = host::steal_reference(PyList_New(0));
    if (!earlier) return false;
    if (!entry.skip_reason && !run.features.decide_entry(run, entry)) {
        return failed_at(line::input_path);
    }
    const entry_decision state = entry.decision;
    if (walk.in_place && state != entry_decision::run_whole &&
        !note_handed_over(run, walk.directory, PyList_GET_ITEM(walk.entries.ptr(), index))) {
        return false;
    }
    if (walk.in_place) {
        PyObject *finisher =  // borrowed
            host::find_in_dict(walk.directory.finishing, PyList_GET_ITEM(walk.entries.ptr(), index));
        if (finisher == nullptr && PyErr_Occurred()) return failed_at(line::hand_over);
        if (finisher != nullptr && PyList_Append(earlier.ptr(), finisher) < 0) return false;
    }
    if (!entry.skip_reason && state != entry_decision::done) {
        if (walk.in_place && state != entry_decision::sweep_only &&
            !check_hand_over(run, walk.directory, PyList_GET_ITEM(walk.entries.ptr(), index), i)) {
            return false;
        }
        if (run.protected_names &&
            !check_outputs_spare_inputs(run, walk.in_place, i, earlier)) {
            return false;
        }
        if (!add_earlier_writer(run, walk.directory, i, earlier)) return false;
    }
    object waited_for = host::steal_reference(PyList_AsTuple(earlier.ptr()));
    return waited_for && PyList_Append(walk.waits.ptr(), waited_for.ptr()) == 0;
}

// The entry at `index`, made for the walk.
entry_state walk_entry(const job &run, Py_ssize_t index, bool &made) {
    object i = host::make_index(index);
    made = static_cast<bool>(i);
    return made ? run.features.new_entry(i) : entry_state();
}

// The plan's line of the entry just checked: "i/num entry -> copy copy ...".
bool print_entry_plan(job &run, const listing_walk &walk, entry_state &entry, Py_ssize_t index) {
    const driver_names &n = names();
    object name = run.scope.lookup(n.name);
    if (!name) return false;
    object copies = copy_names(run, name, walk.in_place);
    if (!copies) return false;
    if (walk.in_place) {
        object hand_over = hand_over_name(run, name);
        if (!hand_over || PyList_Insert(copies.ptr(), 0, hand_over.ptr()) < 0) return false;
    }
    object join = host::attribute(n.space, n.join);
    if (!join) return false;
    object listed = host::call(join, {copies});
    if (!listed) return false;
    if (!run.features.plan(run, entry, walk.in_place, listed)) return false;
    object position = host::make_index(index + 1);
    if (!position) return false;
    object num = run.scope.lookup(n.num);
    if (!num) return false;
    object text = formatted(n.plan_format,
                            {position, num, PyList_GET_ITEM(walk.entries.ptr(), index), listed});
    return text && host::print_line(text, n.softspace);
}

// The pending refusal printed as the plan's line "would refuse: Type: message".
bool print_refusal(PyObject *type, PyObject *value) {
    const driver_names &n = names();
    object type_name = host::steal_reference(PyObject_GetAttrString(type, "__name__"));
    if (!type_name) return false;
    object message = host::steal_reference(PyObject_Str(value));
    if (!message) return false;
    object text = formatted(n.plan_refusal_format, {type_name, message});
    return text && host::print_line(text, n.softspace);
}

}  // namespace

object check_before_writing(job &run) {
    listing_walk walk;
    if (!start_walk(run, walk)) return {};
    listed_kinds kinds;
    if (!read_listed_kinds(run, kinds)) return {};
    // Only for the walk: `kinds` ends with it.
    struct listed_for_walk {
        job &run;
        ~listed_for_walk() { run.listed = nullptr; }
    } scope{run};
    run.listed = &kinds;
    const Py_ssize_t count = PyList_GET_SIZE(walk.entries.ptr());
    for (Py_ssize_t index = 0; index < count; ++index) {
        bool made;
        entry_state entry = walk_entry(run, index, made);
        if (!made || !check_one_entry(run, walk, entry, index)) return {};
    }
    return walk.waits;
}

bool print_plan(job &run) {
    const driver_names &n = names();
    listing_walk walk;
    if (!start_walk(run, walk)) return false;
    // The first refusal, kept with its line to end the run with once the plan is printed.
    PyObject *first_type = nullptr, *first_value = nullptr, *first_traceback = nullptr;
    int first_line = 0;
    const Py_ssize_t count = PyList_GET_SIZE(walk.entries.ptr());
    bool printed = true;
    for (Py_ssize_t index = 0; printed && index < count; ++index) {
        bool made;
        entry_state entry = walk_entry(run, index, made);
        if (!made) {
            printed = false;
            break;
        }
        if (check_one_entry(run, walk, entry, index)) {
            if (entry.skip_reason) {
                object in_file = run.scope.lookup(n.in_file);
                object text = in_file ? formatted(n.plan_skip_format, {in_file, entry.skip_reason})
                                      : object();
                printed = text && host::print_line(text, n.softspace);
            } else {
                printed = print_entry_plan(run, walk, entry, index);
            }
            continue;
        }
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {  // an interrupt ends the plan
            printed = false;
            break;
        }
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        printed = print_refusal(type, value);
        // The run meets the set-up's refusals (an entry without its mask) before any entry's.
        const int refused_at = runtime::state().failed_line;
        if (first_type != nullptr && refused_at == line::listing && first_line != line::listing) {
            Py_XDECREF(first_type);
            Py_XDECREF(first_value);
            Py_XDECREF(first_traceback);
            first_type = nullptr;
        }
        if (first_type == nullptr) {
            first_type = type;
            first_value = value;
            first_traceback = traceback;
            first_line = runtime::state().failed_line;
        } else {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(traceback);
        }
    }
    if (!printed) {
        Py_XDECREF(first_type);
        Py_XDECREF(first_value);
        Py_XDECREF(first_traceback);
        return failed_at(line::file_range);
    }
    if (!run.features.plan_finished(run)) {
        Py_XDECREF(first_type);
        Py_XDECREF(first_value);
        Py_XDECREF(first_traceback);
        return failed_at(line::file_range);
    }
    if (first_type == nullptr) return true;
    PyErr_Restore(first_type, first_value, first_traceback);
    return failed_at(first_line);
}

}  // namespace driver
