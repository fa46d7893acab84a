// What the warp's paths share: the coefficient tables, the pixel coordinates, the taps past the edge and the rounding of a sum.
#pragma once

#include "rotation/warp_kernel.h"

#include <cstdint>
#include <cstring>

namespace rotation::warp::parts {

// 5 fraction bits: 32 positions between two pixels on each axis, 1024 kernels in all.
inline constexpr int fraction_bits = 5;
inline constexpr int fractions = 1 << fraction_bits;
inline constexpr int kernel_count = fractions * fractions;
inline constexpr int taps = 8;
inline constexpr int coefficient_bits = 15;

// The kernels, each 8 rows of 8 int16 summing to 1 << 15, indexed by fy * 32 + fx.
struct kernel {
    alignas(32) std::int16_t weights[taps][taps];
};

// The same kernels laid out for the two-channel multiply-add of neighbouring taps, so that a
// vector path reads its weights instead of shuffling them. Per row: (w0 w1) (w0 w1) (w2 w3)
// (w2 w3) | (w4 w5) (w4 w5) (w6 w7) (w6 w7).
struct paired_kernel_2 {
    alignas(32) std::int16_t weights[taps][16];
};

// OpenCV's bicubic kernels for 8-bit images, each 4 rows of 4 int16 summing to 1 << 15,
// indexed as the Lanczos ones.
inline constexpr int cubic_taps = 4;
struct cubic_kernel {
    alignas(32) std::int16_t weights[cubic_taps][cubic_taps];
};

// The same weights in the order of a 256-bit register that the vector path multiplies with
// rows 0 and 1 of the taps in one register and 2 and 3 in another: rows 0 and 2 in its low
// lane, 1 and 3 in its high one.
struct cubic_lane_kernel {
    alignas(32) std::int16_t weights[cubic_taps * cubic_taps];
};

// OpenCV's float kernels, for the types it warps in float: the products of the two axes'
// float weights, neither rounded to fixed point nor brought to a sum of 1.
struct float_kernel {
    alignas(32) float weights[taps][taps];
};

// Written once by prepare_tables, before any warp; read only afterwards.
struct tables {
    kernel kernels[kernel_count];
    float_kernel float_kernels[kernel_count];
    paired_kernel_2 paired_2[kernel_count];
    cubic_kernel cubic[kernel_count];
    cubic_lane_kernel cubic_lanes[kernel_count];
    // Whether kernel 0 passes the sample under its tap (3, 3) through unchanged, as the
    // rounding of (32767 s + t + 16384) >> 15 does for any two samples s and t: then a pixel
    // whose fractions are both 0 is a copy.
    bool zero_fraction_copies = false;
    // The same for the bicubic kernel 0 and its tap (1, 1).
    bool cubic_zero_fraction_copies = false;
};

const tables &coefficient_tables();

// Where one target pixel reads: the top-left tap (xi - 3, yi - 3) of the Lanczos taps,
// (xi - 1, yi - 1) of the bicubic ones, and its kernel.
struct tap_origin {
    int x;
    int y;
    int kernel;
};

// OpenCV's rounding of a double to int: to nearest, ties to even, and INT_MIN for what lies
// outside the range of int (NaN included), as the SSE2 conversion gives it.
inline std::int32_t round_to_int(double value) {
    const double rounded = __builtin_nearbyint(value);
    if (rounded >= -2147483648.0 && rounded <= 2147483647.0) {
        return static_cast<std::int32_t>(rounded);
    }
    return INT32_MIN;
}

// The fixed-point row terms of target row `y`: round((m1 y + m2) 1024) + 16, and the same with
// m4 and m5. Unsigned, because OpenCV's int additions wrap.
struct row_terms {
    std::uint32_t x;
    std::uint32_t y;
};

inline row_terms terms_of_row(const warp_plan &plan, int y) {
    const double *m = plan.inverse;
    const double scale = 1024.0;
    const std::uint32_t delta = 16;
    return {static_cast<std::uint32_t>(round_to_int((m[1] * y + m[2]) * scale)) + delta,
            static_cast<std::uint32_t>(round_to_int((m[4] * y + m[5]) * scale)) + delta};
}

inline int saturate_int16(std::int32_t value) {
    return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

// `lead` is the number of taps before the pixel's own: 3 for Lanczos, 1 for bicubic.
inline tap_origin origin_of(const warp_plan &plan, row_terms row, int x, int lead = 3) {
    const std::int32_t cx = static_cast<std::int32_t>(
        row.x + static_cast<std::uint32_t>(plan.column_x[static_cast<std::size_t>(x)]));
    const std::int32_t cy = static_cast<std::int32_t>(
        row.y + static_cast<std::uint32_t>(plan.column_y[static_cast<std::size_t>(x)]));
    // Arithmetic shifts, as OpenCV's are: from 10 fraction bits to 5, then to the pixel.
    const std::int32_t fx = cx >> (10 - fraction_bits);
    const std::int32_t fy = cy >> (10 - fraction_bits);
    return {saturate_int16(fx >> fraction_bits) - lead, saturate_int16(fy >> fraction_bits) - lead,
            (fy & (fractions - 1)) * fractions + (fx & (fractions - 1))};
}

// Whether all n x n taps lie inside the source (OpenCV's interior test).
inline bool is_interior(const source_image &source, tap_origin origin, int n = taps) {
    return origin.x >= 0 && origin.x <= source.width - n && origin.y >= 0 && origin.y <= source.height - n;
}

// Whether no tap of n x n lies inside: under a constant border the pixel is the fill.
inline bool is_outside(const source_image &source, tap_origin origin, int n = taps) {
    return origin.x >= source.width || origin.x + n <= 0 || origin.y >= source.height || origin.y + n <= 0;
}

// (sum + 2^14) >> 15, clamped to a byte.
inline std::uint8_t to_sample(std::int32_t sum) {
    const std::int32_t value = (sum + (1 << (coefficient_bits - 1))) >> coefficient_bits;
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// OpenCV's borderInterpolate for position `p` of an axis `side` long: the position a tap
// reads, or -1 for a constant border's fill.
inline int border_index(int p, int side, border_mode mode) {
    if (static_cast<unsigned>(p) < static_cast<unsigned>(side)) {
        return p;
    }
    if (mode == border_mode::replicate) {
        return p < 0 ? 0 : side - 1;
    }
    if (mode == border_mode::constant) {
        return -1;
    }
    if (side == 1) {
        return 0;
    }
    do {
        p = p < 0 ? -p - 1 : side - 1 - (p - side);
    } while (static_cast<unsigned>(p) >= static_cast<unsigned>(side));
    return p;
}

// Where in the margined copy the n taps from source position `o` start, or -1 where they
// leave it. Replicate: taps all before the image read its first sample n times, as do the
// taps from -n, and likewise past its end. Reflect repeats every 2 sides, so the taps from o
// read what those from o less a whole number of periods read.
inline int place(const axis_span &a, border_mode mode, int o, int n = taps) {
    const int room = a.end - a.low - n;
    if (mode == border_mode::replicate) {
        o = o < -n ? -n : (o > a.side ? a.side : o);
    }
    int p = o - a.low;
    if (p >= 0 && p <= room) {
        return p;
    }
    if (mode != border_mode::reflect) {
        return -1;
    }
    const long long period = 2LL * a.side;
    p = static_cast<int>(((static_cast<long long>(p) % period) + period) % period);
    return p <= room ? p : -1;
}

// The n x n taps of a pixel (n at most 8) as OpenCV's index maps read them from the image
// itself, into `window` (n rows of n pixels): the path of the pixels that no quicker one takes.
inline void gather_window(const warp_source &source, tap_origin origin, std::uint8_t *window, int n = taps) {
    const source_image &image = source.image;
    const int cn = image.channels;
    const border_mode mode = source.border.mode;
    int columns[taps];
    for (int c = 0; c < n; ++c) {
        columns[c] = border_index(origin.x + c, image.width, mode);
    }
    for (int r = 0; r < n; ++r) {
        const int y = border_index(origin.y + r, image.height, mode);
        std::uint8_t *out = window + r * n * cn;
        const std::uint8_t *row = y < 0 ? nullptr : image.data + static_cast<std::ptrdiff_t>(y) * image.row_stride;
        for (int c = 0; c < n; ++c, out += cn) {
            const std::uint8_t *from = row && columns[c] >= 0 ? row + static_cast<std::ptrdiff_t>(columns[c]) * cn
                                                              : source.border.fill;
            for (int k = 0; k < cn; ++k) {
                out[k] = from[k];
            }
        }
    }
}

// The scalar path of an 8-bit kernel of n x n taps, `lead` of them before the pixel's own on
// each axis, whose weights for a tap origin's kernel `weights_of(kernel)` gives (rows of n
// int16 summing to 1 << 15). A pixel whose taps lie inside sums the image's samples (or, under
// replicate and reflect, the margined copy's); one whose taps leave it sums a window gathered
// by OpenCV's index maps, which under a constant border holds the fill under the taps outside.
template <int n>
void sum_taps(const source_image &source, tap_origin origin, const std::int16_t (*w)[n],
              std::uint8_t *out) {
    const int cn = source.channels;
    const std::uint8_t *first = source.data + static_cast<std::ptrdiff_t>(origin.y) * source.row_stride +
                                static_cast<std::ptrdiff_t>(origin.x) * cn;
    for (int k = 0; k < cn; ++k) {
        std::int32_t sum = 0;
        const std::uint8_t *row = first + k;
        for (int r = 0; r < n; ++r, row += source.row_stride) {
            for (int c = 0; c < n; ++c) {
                sum += row[c * cn] * w[r][c];
            }
        }
        out[k] = to_sample(sum);
    }
}

template <int n, int lead, typename Weights>
void scalar_rows(const warp_source &source, const warp_plan &plan, const target_image &target,
                 int first_row, int end_row, Weights weights_of) {
    const source_image &image = source.image;
    const int cn = image.channels;
    const border_mode mode = source.border.mode;
    for (int y = first_row; y < end_row; ++y) {
        const row_terms row = terms_of_row(plan, y);
        std::uint8_t *out = target.data + static_cast<std::ptrdiff_t>(y) * target.row_stride;
        for (int x = 0; x < target.width; ++x, out += cn) {
            const tap_origin origin = origin_of(plan, row, x, lead);
            const std::int16_t(*w)[n] = weights_of(origin.kernel);
            int px = origin.x, py = origin.y;
            const source_image *read = &image;
            if (mode == border_mode::constant) {
                if (is_outside(image, origin, n)) {
                    std::memcpy(out, source.border.fill, static_cast<std::size_t>(cn));
                    continue;
                }
                if (!is_interior(image, origin, n)) px = -1;
            } else {
                px = place(source.x, mode, origin.x, n);
                py = place(source.y, mode, origin.y, n);
                read = &source.margined;
            }
            if (px >= 0 && py >= 0) {
                sum_taps<n>(*read, tap_origin{px, py, origin.kernel}, w, out);
                continue;
            }
            std::uint8_t window[n * n * most_channels];
            gather_window(source, origin, window, n);
            const source_image view{window, n, n, cn, static_cast<std::ptrdiff_t>(n) * cn};
            sum_taps<n>(view, tap_origin{0, 0, origin.kernel}, w, out);
        }
    }
}

// Makes `source.margined` a float32 copy of its 16-bit image over the spans `source.x` and
// `source.y`, each margin holding what OpenCV's index map reads there (the fill, under a
// constant border), with room after the last sample for a read of four; leaves the image
// itself as `margined`, read sample by sample, where the copy would be large (warp_float.cpp).
// May throw std::bad_alloc.
void copy_as_floats(warp_source &source);

// The rows of a source of a float-computed type (uint16, int16, float32), on either path.
void warp_rows_float(const warp_source &source, const warp_plan &plan, const target_image &target,
                     int first_row, int end_row, kernel_path path);

// The rows of a bicubic warp of an 8-bit source, on either path (warp_cubic.cpp).
void warp_rows_cubic(const warp_source &source, const warp_plan &plan, const target_image &target,
                     int first_row, int end_row, kernel_path path);

// The rows of OpenCV 5's bicubic warp of an 8-bit source, on either path (warp_cubic_float.cpp).
void warp_rows_cubic_float(const warp_source &source, const warp_plan &plan, const target_image &target,
                           int first_row, int end_row, kernel_path path);

// The AVX2 path's rows; compiled for that instruction set alone, called only where it runs.
void warp_rows_avx2(const warp_source &source, const warp_plan &plan,
                    const target_image &target, int first_row, int end_row);

}  // namespace rotation::warp::parts
