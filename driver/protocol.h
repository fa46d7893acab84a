// The worker protocol in C++: the named types of _swivel_command/protocol.py, field for field.
#pragma once

#include "host/object.h"

// The types are defined once, in Python (_swivel_command/protocol.py), where the transports
// build and read them too; this is their mirror for the engine, which reads their fields by
// position (each is a tuple) and builds them by calling the types. A field added there is a
// field added here, at the same position, and its name in the type's names below: each
// worker checks the names against the Python types' own once, before its first entry.
namespace driver::protocol {

// Batch(settings, entries): the run's settings and a list of (position, entry).
enum batch_field : Py_ssize_t { batch_settings = 0, batch_entries = 1, batch_fields };
inline constexpr const char *batch_names[batch_fields] = {"settings", "entries"};

// Line(statement, text, out_name, hand_over, payload).
enum line_field : Py_ssize_t {
    line_statement = 0,  // the source line of the statement that prints it
    line_text = 1,
    line_out_name = 2,
    line_hand_over = 3,  // True for the hand-over's line, False for the sweep's
    line_payload = 4,    // None, the copy's bytes, or True: the command moves its input
    line_fields
};
inline constexpr const char *line_names[line_fields] = {"statement", "text", "out_name",
                                                        "hand_over", "payload"};

// Result(position, lines, ending, skipped).
enum result_field : Py_ssize_t {
    result_position = 0,
    result_lines = 1,
    result_ending = 2,
    result_skipped = 3,  // None, or why --skip-unreadable left the entry untouched
    result_fields
};
inline constexpr const char *result_names[result_fields] = {"position", "lines", "ending",
                                                            "skipped"};

// Ending(text).
enum ending_field : Py_ssize_t { ending_text = 0, ending_fields };
inline constexpr const char *ending_names[ending_fields] = {"text"};

// The types, fetched from the protocol module.
struct types {
    host::object batch;
    host::object line;
    host::object result;
    host::object ending;
};

// Imports the protocol module (once per process; later calls find it loaded) and fetches the
// types. False with the exception set.
bool fetch_types(types &found);

// Whether every type's fields (its `_fields`) are those named here, in this order: a field
// reordered or renamed on one side is a TypeError naming both, not a value read from the wrong
// place. False with the exception set.
bool check_field_names(const types &found);

// The field of a protocol value: `value` must be a tuple of `count` fields (a protocol type
// or its plain form); borrowed from it. Null with TypeError otherwise.
PyObject *field(host::handle value, Py_ssize_t index, Py_ssize_t count, const char *type_name);

}  // namespace driver::protocol
