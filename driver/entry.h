// One entry of the listing and one copy of it, as the statements carry them: made anew for each, so that no state passes from one entry to the next.
#pragma once

#include "host/object.h"

#include <memory>
#include <vector>

namespace driver {

// A feature's own state of one entry (driver/feature.h): made with the entry, dropped with it.
struct entry_part {
    virtual ~entry_part() = default;
};

// What the run does with an entry, as the features decide at its path (decide_entry).
enum class entry_decision {
    run_whole,   // read, handed over in place, swept
    done,        // nothing: a resumed run found its copies all made
    sweep_only,  // in place, its sweep alone from the input already handed over
};

// The entry at one position of the listing. The namespace keeps the statements' own names
// (`i`, `name`, `in_file`, `img`, ...), which the statements look up anew under the
// namespace rule; this holds what the driver and its features know of the entry besides.
struct entry_state {
    // The position as the loop that runs the entries gave it (the namespace's `i` is the
    // statements' own, which the checks do not read).
    host::object position;

    // The stem and the path of the entry as its name split and its path join stored them
    // (in a resumed sweep in place, the path of its hand-over); empty before those.
    host::object name;
    host::object in_file;

    // Why --skip-unreadable leaves the entry untouched (a host string); empty for one that runs.
    host::object skip_reason;

    // How the features decided the entry (resume: done or its sweep only).
    entry_decision decision = entry_decision::run_whole;

    // Each feature's part, at the feature's place in the run's features; null for a feature
    // that keeps none.
    std::vector<std::unique_ptr<entry_part>> parts;
};

// One copy of the entry, at one angle of its sweep: what a feature that writes beside the
// copy needs of its geometry and its file. Filled in as the statements come to each value.
struct copy_state {
    // The angle as the namespace's `angle` holds it: the step's integer, or the listed text
    // of --angles and --random (the copy's name shows it as written).
    host::object angle;

    // The input's height and width (`h_inp`, `w_inp`), and the turned copy's canvas before
    // any restore (`h_rotated`, `w_rotated`).
    host::object input_height, input_width;
    host::object canvas_height, canvas_width;

    // The warp's 2 x 3 matrix. Empty: rotate_image and rotate make theirs inside and hand
    // back only the image, so the driver never holds it; a feature derives it from `angle`,
    // the input's size and the canvas (the turn about the centre, shifted to the canvas).
    host::object matrix;

    // The restore's letterbox placement, the second and third results of `resize` (the scale
    // and the offset of the content in the input's size); empty when the copy kept its size.
    host::object restore_scale, restore_offset;

    // The copy's file name and its path, as the statements stored `out_name` and `out_file`.
    host::object out_name, out_file;

    // The mask's copy under the copy's geometry, where --masks gives one (set at after_turn,
    // brought back at after_restore), for a feature that writes it with the copy.
    host::object mask;

    // What the features say of the copy besides its image and mask, for a feature that packs
    // it (a dict: the labels' "labels"), set by a feature before the one that takes the write;
    // empty where none does.
    host::object sample_fields;

    // Whether a feature took the copy's write (write_copy): the copy and its mask are packed
    // there, so no file of it is written.
    bool packed = false;
};

}  // namespace driver
