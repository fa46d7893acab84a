// Argument binding of `rotate(img, angle, *, scale=1.0, fit="expand", border="constant",
// fill=0, interpolation="lanczos")`.
#include "rotation/rotate_binding.h"

#include "rotation/keyword_binding.h"

namespace rotation {

namespace {

constexpr const char *parameter_texts[rotate_parameter_count] = {
    "img", "angle", "scale", "fit", "border", "fill", "interpolation"};

}  // namespace

bool bind_rotate_arguments(host::handle positional, host::handle keywords,
                           host::object (&bound)[rotate_parameter_count]) {
    const rotate_values &v = rotate_prepared();
    // The order must match parameter_texts and v.defaults, because one index stands for the same
    // parameter in each: index 2 is scale, index 6 is interpolation. The handles are borrowed from
    // the prepared values, which own the names, so nothing here is released.
    const host::handle names[rotate_parameter_count] = {v.img, v.angle, v.scale, v.fit,
                                                         v.border, v.fill, v.interpolation};
    const keyword_signature signature = {"rotate", parameter_texts, names, v.defaults,
                                         rotate_parameter_count};
    return bind_keyword_arguments(signature, positional, keywords, bound);
}

}  // namespace rotation
