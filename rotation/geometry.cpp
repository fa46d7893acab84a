// A copy's geometry: the 2 x 3 matrix from input pixel centres to copy pixel centres, and
// the copy's size. `rotate` warps with it and `rotation_matrix` returns it: one rule.
#include "rotation/geometry.h"

#include "host/calls.h"
#include "host/numbers.h"

#include <algorithm>
#include <cmath>

namespace rotation {

namespace {

using host::handle;
using host::object;

constexpr double pi = 3.14159265358979323846;  // OpenCV's CV_PI

// A canvas extent whose exact value is a whole number comes out of the sines and cosines a
// few units in the last place above it (|cos 90°| is 6.1e-17, not 0): such noise must not
// add a row. The tolerance is far below what any real angle's extent differs from a whole
// number by and far above what the three roundings of the sum can make.
double canvas_size(double extent) {
    const double nearest = std::round(extent);
    const double size = std::fabs(extent - nearest) <= 1e-9 * std::max(1.0, extent)
                            ? nearest
                            : std::ceil(extent);
    return std::max(1.0, size);
}

// cv2.getRotationMatrix2D(centre, angle, scale): OpenCV's centre is a Point2f, so the
// centre is rounded to float first, which a half-pixel centre of any image size survives.
void rotation_about(double centre_x, double centre_y, double angle, double scale,
                    double (&m)[6]) {
    const double x = static_cast<float>(centre_x);
    const double y = static_cast<float>(centre_y);
    const double radians = angle * (pi / 180);
    const double alpha = std::cos(radians) * scale;
    const double beta = std::sin(radians) * scale;
    m[0] = alpha;
    m[1] = beta;
    m[2] = (1 - alpha) * x - beta * y;
    m[3] = -beta;
    m[4] = alpha;
    m[5] = beta * x + (1 - alpha) * y;
}

}  // namespace

copy_geometry turn_geometry(long width, long height, double angle, double scale, int fit) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    copy_geometry result;
    result.width = w;
    result.height = h;
    const double radians = angle * (pi / 180);
    const double sine = std::fabs(std::sin(radians));
    const double cosine = std::fabs(std::cos(radians));
    double zoom = scale;
    if (fit == fit_inside) {
        // The output's corners, turned back, must stay within the input's w x h area, which
        // for |cos| c and |sin| s asks for a zoom of c + s * h / w and c + s * w / h at least.
        zoom = std::max(cosine + sine * h / w, cosine + sine * w / h);
    } else if (fit == fit_expand) {
        result.width = canvas_size((cosine * w + sine * h) * scale);
        result.height = canvas_size((sine * w + cosine * h) * scale);
    }
    rotation_about((w - 1) * 0.5, (h - 1) * 0.5, angle, zoom, result.matrix);
    // The input's centre lands on the canvas's centre: halves of whole numbers, exact.
    result.matrix[2] += (result.width - w) * 0.5;
    result.matrix[5] += (result.height - h) * 0.5;
    return result;
}

object matrix_array(handle array, const copy_geometry &geometry) {
    object entries[6];
    for (int k = 0; k < 6; ++k) {
        if (!(entries[k] = host::make_float(geometry.matrix[k]))) return {};
    }
    object first = host::make_list({entries[0], entries[1], entries[2]});
    if (!first) return {};
    object second = host::make_list({entries[3], entries[4], entries[5]});
    if (!second) return {};
    object rows = host::make_list({first, second});
    if (!rows) return {};
    return host::call(array, {rows});
}

}  // namespace rotation
