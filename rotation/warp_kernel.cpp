// The warp's plan, its scalar path, and the choice of path by CPU.
//
// Built with -ffp-contract=off (CMakeLists.txt), like the tables: the inverse matrix and the
// coordinates are OpenCV's double arithmetic, unfused.
#include "rotation/warp_kernel.h"

#include "rotation/warp_parts.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define SWIVEL_WARP_X86 1
#endif

namespace rotation::warp {

namespace {

using namespace parts;

// A pixel whose taps are partly outside: those count 0.
void border_pixel(const source_image &source, tap_origin origin, std::uint8_t *out) {
    const std::int16_t(*w)[taps] = coefficient_tables().kernels[origin.kernel].weights;
    const int cn = source.channels;
    for (int k = 0; k < cn; ++k) {
        std::int32_t sum = 0;
        for (int r = 0; r < taps; ++r) {
            const int y = origin.y + r;
            if (y < 0 || y >= source.height) {
                continue;
            }
            const std::uint8_t *row = source.data + static_cast<std::ptrdiff_t>(y) * source.row_stride;
            for (int c = 0; c < taps; ++c) {
                const int x = origin.x + c;
                if (x >= 0 && x < source.width) {
                    sum += row[static_cast<std::ptrdiff_t>(x) * cn + k] * w[r][c];
                }
            }
        }
        out[k] = to_sample(sum);
    }
}

// A pixel whose taps are all inside, one channel at a time.
void interior_pixel(const source_image &source, tap_origin origin, std::uint8_t *out) {
    const std::int16_t(*w)[taps] = coefficient_tables().kernels[origin.kernel].weights;
    const int cn = source.channels;
    const std::uint8_t *first = source.data + static_cast<std::ptrdiff_t>(origin.y) * source.row_stride +
                                static_cast<std::ptrdiff_t>(origin.x) * cn;
    for (int k = 0; k < cn; ++k) {
        std::int32_t sum = 0;
        const std::uint8_t *row = first + k;
        for (int r = 0; r < taps; ++r, row += source.row_stride) {
            for (int c = 0; c < taps; ++c) {
                sum += row[c * cn] * w[r][c];
            }
        }
        out[k] = to_sample(sum);
    }
}

void warp_rows_scalar(const source_image &source, const warp_plan &plan, const target_image &target,
                      int first_row, int end_row) {
    const int cn = source.channels;
    for (int y = first_row; y < end_row; ++y) {
        const row_terms row = terms_of_row(plan, y);
        std::uint8_t *out = target.data + static_cast<std::ptrdiff_t>(y) * target.row_stride;
        for (int x = 0; x < target.width; ++x, out += cn) {
            const tap_origin origin = origin_of(plan, row, x);
            if (is_interior(source, origin)) {
                interior_pixel(source, origin, out);
            } else if (is_outside(source, origin)) {
                for (int k = 0; k < cn; ++k) {
                    out[k] = 0;
                }
            } else {
                border_pixel(source, origin, out);
            }
        }
    }
}

#ifdef SWIVEL_WARP_X86
// AVX2 needs the CPU's flag and the operating system's saving of the vector registers.
bool cpu_runs_avx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) {
        return false;
    }
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    if (!osxsave || !avx) {
        return false;
    }
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 0x6u) != 0x6u) {  // XMM and YMM state
        return false;
    }
    if (__get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) != 0;
}
#endif

}  // namespace

kernel_path fastest_path() {
#ifdef SWIVEL_WARP_X86
    static const kernel_path found = cpu_runs_avx2() ? kernel_path::avx2 : kernel_path::scalar;
    return found;
#else
    return kernel_path::scalar;
#endif
}

const char *path_name(kernel_path path) { return path == kernel_path::avx2 ? "avx2" : "scalar"; }

namespace {

// The largest magnitude of a * t * 1024 + b * 1024 for t in [0, last]: at one of the ends.
double largest_term(double a, double b, int last) {
    const double first = std::fabs(b * 1024.0);
    const double end = std::fabs((a * last + b) * 1024.0);
    return first > end ? first : end;
}

}  // namespace

warp_plan make_plan(const double (&forward)[6], int target_width, int target_height) {
    warp_plan plan;
    double *m = plan.inverse;
    for (int i = 0; i < 6; ++i) {
        m[i] = forward[i];
    }
    double d = m[0] * m[4] - m[1] * m[3];
    d = d != 0 ? 1. / d : 0;
    const double a11 = m[4] * d;
    const double a22 = m[0] * d;
    m[0] = a11;
    m[1] *= -d;
    m[3] *= -d;
    m[4] = a22;
    const double b1 = -m[0] * m[2] - m[1] * m[5];
    const double b2 = -m[3] * m[2] - m[4] * m[5];
    m[2] = b1;
    m[5] = b2;
    // A row term plus a column term, with the rounding delta, must stay far from int's ends;
    // NaN and infinities fail the test.
    const int last_x = (target_width > 0 ? target_width : 1) + 7;
    const int last_y = target_height > 0 ? target_height - 1 : 0;
    const double bound = 2147483647.0 - 1024.0;
    const double reach_x = largest_term(m[1], m[2], last_y) + largest_term(m[0], 0, last_x);
    const double reach_y = largest_term(m[4], m[5], last_y) + largest_term(m[3], 0, last_x);
    plan.within_int_range = reach_x < bound && reach_y < bound;
    // Padded to a whole number of 8 columns, so that a vector path reads 8 at a time.
    const std::size_t width = target_width > 0 ? (static_cast<std::size_t>(target_width) + 7) / 8 * 8 : 0;
    plan.column_x.resize(width);
    plan.column_y.resize(width);
    for (std::size_t x = 0; x < width; ++x) {
        plan.column_x[x] = round_to_int(m[0] * static_cast<double>(x) * 1024.0);
        plan.column_y[x] = round_to_int(m[3] * static_cast<double>(x) * 1024.0);
    }
    return plan;
}

void warp_rows(const source_image &source, const warp_plan &plan, const target_image &target,
               int first_row, int end_row, kernel_path path) {
#ifdef SWIVEL_WARP_X86
    if (path == kernel_path::avx2) {
        warp_rows_avx2(source, plan, target, first_row, end_row);
        return;
    }
#else
    (void)path;
#endif
    warp_rows_scalar(source, plan, target, first_row, end_row);
}

}  // namespace rotation::warp
