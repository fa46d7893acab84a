// The prepared values: names, texts, numbers and the fixed objects of `rotate_image`.
#pragma once

namespace module {

// Steps before the first statement that make shared values: each returns false with the
// exception set and the failing line recorded.
bool prepare_names_and_numbers();  // names, texts, 0.5, 1.0, 0, 1, 2, 360 (line 1)
bool fetch_range();             // the builtin range (line 55)
bool prepare_fixed_values();    // slice (13), (0, 2) (26), (1, 2) (27), locals, code, defaults (12)

}  // namespace module
