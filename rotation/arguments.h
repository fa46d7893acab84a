// The checks of the arguments that `rotate` and `rotation_matrix` share, with their messages.
#pragma once

#include "host/object.h"

#include <cstddef>
#include <string>

namespace rotation {

// The texts a parameter may take, in the order of the index `choose` returns.
struct parameter_choices {
    const char *parameter;
    const char *allowed;  // as the messages list them
    const char *const *texts;
    std::size_t count;
};

extern const parameter_choices fit_choices;  // indexed by fit_index

// The type's name, as messages show it.
const char *type_name(host::handle value);

// "FUNCTION() argument 'PARAMETER' " followed by `rest`, the start of every message about a
// value.
std::string about(const char *function, const char *parameter, const char *rest);

// The index of the choice `value` names. -1 with TypeError (no string) or ValueError (no such
// choice), each naming the parameter and its choices.
int choose(const char *function, host::handle value, const parameter_choices &p);

// float(value) as a C double. False with the exception set when it has none.
bool as_double(host::handle value, double &result);

// The value as a C double; TypeError naming the parameter when it is no real number.
bool real_number(const char *function, host::handle value, const char *parameter,
                 double &result);

// angle (finite), scale (positive and finite) and fit, read in that order.
struct rotate_choices {
    double angle = 0;
    double scale = 1;
    int fit = 0;
};
bool read_turn(const char *function, host::handle angle, host::handle scale, host::handle fit,
               rotate_choices &chosen);

}  // namespace rotation
