// A copy's geometry: the 2 x 3 matrix from input pixel centres to copy pixel centres, and
// the copy's size. `rotate` warps with it and `rotation_matrix` returns it: one rule.
#pragma once

#include "host/object.h"

namespace rotation {

enum fit_index { fit_expand, fit_same, fit_inside };

// Plain numbers, no host object: what every caller of the geometry reads.
struct copy_geometry {
    // Row-major: x' = m[0] x + m[1] y + m[2], y' = m[3] x + m[4] y + m[5], with (0, 0) the
    // centre of the top-left pixel on both sides.
    double matrix[6];
    double width;  // whole numbers, kept as doubles so that no scale overflows them
    double height;
};

// The turn by `angle` degrees counter-clockwise, scaled by `scale`, of a `width` x `height`
// image, about the centre of its pixel grid ((w-1)/2, (h-1)/2):
//   expand: onto the least canvas that holds the whole turned image, centred the same way;
//   same:   onto the input's size;
//   inside: onto the input's size, zoomed by the least factor that leaves no border.
// The matrix is cv2.getRotationMatrix2D's arithmetic, operation for operation, so that
// `same` and `inside` give the bytes they gave when OpenCV made it.
copy_geometry turn_geometry(long width, long height, double angle, double scale, int fit);

// The matrix as a NumPy array of float64, shape (2, 3), as cv2.warpAffine takes it; `array`
// is np.array, fetched by the caller at its own step.
host::object matrix_array(host::handle array, const copy_geometry &geometry);

}  // namespace rotation
