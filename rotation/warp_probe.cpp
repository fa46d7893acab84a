// The probe: small fixed warps, each made by cv2.warpAffine and by the kernel, whose bytes must agree before a kernel answers a call.
#include "rotation/warp_probe.h"

#include "host/calls.h"
#include "host/native.h"
#include "host/numbers.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace rotation {

using host::handle;
using host::object;

object call_opencv(handle warp, handle img, handle matrix, handle size, const border_call &call) {
    if (!call.mode) {
        return host::call_with_keyword(warp, {img, matrix, size}, call.keyword_names, call.flags);
    }
    return host::call_with_keywords(warp, {img, matrix, size}, call.keyword_names,
                                    {call.flags, call.mode, call.value});
}

namespace {

// The warps: the first four reach every kernel of the table with all taps inside (an inverse
// scale of 33/32 steps each fraction by one per pixel), pixels at the border and pixels wholly
// outside, for each channel count; the others turn and scale, some of them images under 8
// pixels on a side whose taps reach many sides past the edge, where reflect repeats.
struct probe_case {
    int width, height, channels;
    double angle_degrees, scale;
    int target_width, target_height;
};

constexpr probe_case probe_cases[] = {
    {44, 42, 1, 0, 0, 60, 58},   {44, 42, 2, 0, 0, 60, 58},   {44, 42, 3, 0, 0, 60, 58},
    {44, 42, 4, 0, 0, 60, 58},   {5, 6, 3, 33, 1.4, 10, 9},   {23, 17, 4, 37, 0.9, 30, 28},
    {7, 3, 2, 200, 2.5, 16, 12}, {12, 9, 1, 90, 1.0, 9, 12},  {3, 2, 3, 15, 0.3, 20, 18},
    {1, 4, 1, 10, 1.0, 9, 9},
};

void probe_matrix(const probe_case &p, double (&m)[6]) {
    if (p.scale == 0) {
        // Inverse x' = 33/32 x - 8.3, y' = 33/32 y - 7.9.
        const double a = 1.03125;
        const double forward[6] = {1 / a, 0, 8.3 / a, 0, 1 / a, 7.9 / a};
        std::memcpy(m, forward, sizeof m);
        return;
    }
    // A turn about the source's centre, moved to the target's centre.
    const double t = p.angle_degrees * 3.14159265358979323846 / 180;
    const double alpha = p.scale * std::cos(t), beta = p.scale * std::sin(t);
    const double cx = p.width * 0.5, cy = p.height * 0.5;
    const double forward[6] = {alpha, beta, (1 - alpha) * cx - beta * cy + (p.target_width - p.width) * 0.5,
                               -beta, alpha, beta * cx + (1 - alpha) * cy + (p.target_height - p.height) * 0.5};
    std::memcpy(m, forward, sizeof m);
}

// A new array of `shape` and `dtype` filled with `bytes`; empty with the exception set.
object probe_array(const probe_objects &c, std::initializer_list<long> shape, PyObject *dtype,
                   const void *bytes, std::size_t length) {
    object items[3];
    std::size_t count = 0;
    for (long extent : shape) {
        if (!(items[count++] = host::make_integer(extent))) return {};
    }
    object dims = count == 2 ? host::make_tuple({items[0], items[1]}) : host::make_tuple({items[0], items[1], items[2]});
    if (!dims) return {};
    object array = host::call(c.empty, {dims, dtype});
    if (!array) return {};
    host::buffer_view view;
    if (!view.acquire(array, true)) {
        PyErr_SetString(PyExc_SystemError, "the probe's array exports no buffer");
        return {};
    }
    std::memcpy(view.data(), bytes, length);
    return array;
}

// Whether OpenCV's result equals `expected`, height x width x channels samples of `bytes`
// bytes each, byte for byte.
bool same_bytes(handle result, const std::vector<std::uint8_t> &expected, const probe_case &p, int bytes) {
    host::buffer_view v;
    if (!v.acquire(result, false) || v.item_size() != bytes || v.dimensions() != (p.channels == 1 ? 2 : 3) ||
        v.extent(0) != p.target_height || v.extent(1) != p.target_width ||
        (p.channels > 1 && v.extent(2) != p.channels)) {
        return false;
    }
    const char *data = static_cast<const char *>(v.data());
    std::size_t index = 0;
    for (int y = 0; y < p.target_height; ++y) {
        for (int x = 0; x < p.target_width; ++x) {
            for (int k = 0; k < p.channels; ++k, index += static_cast<std::size_t>(bytes)) {
                const char *at = data + y * v.stride(0) + x * v.stride(1) + (p.channels > 1 ? k * v.stride(2) : 0);
                if (std::memcmp(at, expected.data() + index, static_cast<std::size_t>(bytes)) != 0) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The kernel's bytes for one warp of `pixels`, on the calling thread; false where it does not
// take the warp.
bool kernel_bytes(warp::kernel_path path, const std::vector<std::uint8_t> &pixels, const probe_case &p,
                  warp::interpolation filter, warp::sample_type type, const double (&forward)[6], const warp::border_rule &rule,
                  std::vector<std::uint8_t> &ours) {
    const int bytes = warp::sample_size(type);
    const warp::source_image image{pixels.data(), p.width, p.height, p.channels,
                                   static_cast<std::ptrdiff_t>(p.width) * p.channels * bytes, type};
    const warp::target_image target{ours.data(), p.target_width, p.target_height,
                                    static_cast<std::ptrdiff_t>(p.target_width) * p.channels * bytes};
    warp::warp_source source;
    try {
        const warp::warp_plan plan = warp::make_plan(forward, p.target_width, p.target_height, filter);
        if (!plan.within_int_range || !warp::make_warp_source(image, plan, rule, source)) {
            return false;
        }
        warp::warp_rows(source, plan, target, 0, p.target_height, path);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// The probe's samples of `type`: any bytes for the integer types; for float32, values of
// either sign with fractions, some far past the integer types' ranges.
void probe_samples(std::uint32_t &seed, warp::sample_type type, std::vector<std::uint8_t> &pixels) {
    const int bytes = warp::sample_size(type);
    for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(bytes)) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        if (type == warp::sample_type::f32) {
            const float value = (static_cast<float>(seed >> 8) - 8388608.f) / ((seed & 3) == 0 ? 0.37f : 65536.f);
            std::memcpy(&pixels[i], &value, sizeof value);
        } else {
            std::memcpy(&pixels[i], &seed, static_cast<std::size_t>(bytes));
        }
    }
}

}  // namespace

const double probe_fill[4] = {2.5, 300.0, -3.0, 127.5};

bool probe_matches(const probe_objects &c, warp::kernel_path path, handle opencv_warp, const border_call &call,
                   warp::interpolation filter, warp::sample_type type, const warp::border_rule &rule) {
    std::uint32_t seed = 2463534242u;
    const int bytes = warp::sample_size(type);
    PyObject *dtype = c.dtype;
    for (const probe_case &p : probe_cases) {
        if (filter == warp::interpolation::cubic_float && p.channels == 2) {
            continue;  // a warp the kernel never takes
        }
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(p.width) * p.height * p.channels * bytes);
        probe_samples(seed, type, pixels);
        double forward[6];
        probe_matrix(p, forward);
        object source = p.channels == 1
                            ? probe_array(c, {p.height, p.width}, dtype, pixels.data(), pixels.size())
                            : probe_array(c, {p.height, p.width, p.channels}, dtype, pixels.data(), pixels.size());
        object matrix = source ? probe_array(c, {2, 3}, c.float64, forward, sizeof forward) : object();
        object w = matrix ? host::make_integer(p.target_width) : object();
        object h = w ? host::make_integer(p.target_height) : object();
        object size = h ? host::make_tuple({w, h}) : object();
        object result = size ? call_opencv(opencv_warp, source, matrix, size, call) : object();
        if (!result) {
            PyErr_Clear();
            return false;
        }
        std::vector<std::uint8_t> ours(static_cast<std::size_t>(p.target_width) * p.target_height * p.channels * bytes);
        if (!kernel_bytes(path, pixels, p, filter, type, forward, rule, ours) || !same_bytes(result, ours, p, bytes)) {
            return false;
        }
    }
    return true;
}

}  // namespace rotation
