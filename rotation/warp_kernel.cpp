// The warp's plan, its scalar path, and the choice of path by CPU.
//
// Built with -ffp-contract=off (CMakeLists.txt), like the tables: the inverse matrix and the
// coordinates are OpenCV's double arithmetic, unfused.
#include "rotation/warp_kernel.h"

#include "rotation/warp_parts.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define SWIVEL_WARP_X86 1
#endif

namespace rotation::warp {

namespace {

using namespace parts;

void warp_rows_scalar(const warp_source &source, const warp_plan &plan, const target_image &target,
                      int first_row, int end_row) {
    const tables &t = coefficient_tables();
    scalar_rows<taps, 3>(source, plan, target, first_row, end_row,
                         [&t](int kernel) { return t.kernels[kernel].weights; });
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

warp_plan make_plan(const double (&forward)[6], int target_width, int target_height, interpolation filter) {
    warp_plan plan;
    plan.filter = filter;
    plan.target_width = target_width;
    plan.target_height = target_height;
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

namespace {

// The span of an axis `side` long that a margined copy holds for taps starting anywhere in
// [first, last]: 8 past each end at least, for the taps of pixels along the edges; for
// reflect, as far as the taps reach, but never more than a side past either end, since a
// copy 2 sides and 8 long holds every tap after a whole number of periods.
axis_span span_of(int side, border_mode mode, long first, long last) {
    axis_span a;
    a.side = side;
    long before = 0, after = 0;
    if (mode == border_mode::reflect) {
        before = -taps - first;
        after = last - side;
        before = before < 0 ? 0 : (before > side ? side : before);
        after = after < 0 ? 0 : (after > side ? side : after);
    }
    a.low = -taps - static_cast<int>(before);
    a.end = side + taps + static_cast<int>(after);
    return a;
}

}  // namespace

bool make_warp_source(const source_image &image, const warp_plan &plan, const border_rule &border,
                      warp_source &out) {
    out.image = image;
    out.margined = image;
    out.border = border;
    const int cn = image.channels;
    for (int i = 0; i < 8 * cn; ++i) {
        out.fill_run[i] = border.fill[i % cn];
    }
    for (int i = 0; i < 64 * cn; ++i) {
        out.fill_window[i] = border.fill[i % cn];
    }
    // 16-bit images are read from a copy in float, margined under every border (warp_float.cpp);
    // float32 reads the image itself, through the index maps, and needs no copy.
    const bool widened = image.type == sample_type::u16 || image.type == sample_type::s16;
    if (!widened && (border.mode == border_mode::constant || image.type != sample_type::u8)) {
        out.x = axis_span{0, image.width, image.width};
        out.y = axis_span{0, image.height, image.height};
        return true;
    }
    // The taps' reach: the origins at the target's corners, the coordinates being affine in
    // the target's, and 2 more for the rounding of the row and column terms apart.
    long first_x = 0, last_x = 0, first_y = 0, last_y = 0;
    bool any = false;
    const int width = static_cast<int>(plan.column_x.size());
    for (int y : {0, plan.target_height - 1}) {
        const row_terms row = terms_of_row(plan, y < 0 ? 0 : y);
        for (int x : {0, plan.target_width - 1}) {
            if (x < 0 || x >= width) continue;
            const tap_origin o = origin_of(plan, row, x);
            first_x = any && first_x < o.x ? first_x : o.x;
            last_x = any && last_x > o.x ? last_x : o.x;
            first_y = any && first_y < o.y ? first_y : o.y;
            last_y = any && last_y > o.y ? last_y : o.y;
            any = true;
        }
    }
    out.x = span_of(image.width, border.mode, first_x - 2, last_x + 2);
    out.y = span_of(image.height, border.mode, first_y - 2, last_y + 2);
    if (widened) {
        copy_as_floats(out);
        return true;
    }
    const int copy_width = out.x.end - out.x.low;
    const int copy_height = out.y.end - out.y.low;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(copy_width) * cn;
    if (static_cast<long long>(stride) * copy_height > most_copy_bytes) {
        return false;
    }
    out.storage.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(copy_height));
    std::uint8_t *copy = out.storage.data();
    std::vector<int> columns(static_cast<std::size_t>(copy_width));
    for (int i = 0; i < copy_width; ++i) {
        columns[static_cast<std::size_t>(i)] = border_index(out.x.low + i, image.width, border.mode);
    }
    // The image's own rows first, each with its margins; every other row is a copy of one.
    const int left = -out.x.low;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t *from = image.data + static_cast<std::ptrdiff_t>(y) * image.row_stride;
        std::uint8_t *to = copy + static_cast<std::ptrdiff_t>(y - out.y.low) * stride;
        for (int i = 0; i < copy_width; ++i) {
            if (i == left) {
                std::memcpy(to + static_cast<std::ptrdiff_t>(i) * cn, from,
                            static_cast<std::size_t>(image.width) * cn);
                i += image.width - 1;
                continue;
            }
            const std::uint8_t *pixel = from + static_cast<std::ptrdiff_t>(columns[static_cast<std::size_t>(i)]) * cn;
            for (int k = 0; k < cn; ++k) {
                to[static_cast<std::ptrdiff_t>(i) * cn + k] = pixel[k];
            }
        }
    }
    for (int j = 0; j < copy_height; ++j) {
        const int y = out.y.low + j;
        if (y >= 0 && y < image.height) continue;
        const int from = border_index(y, image.height, border.mode) - out.y.low;
        std::memcpy(copy + static_cast<std::ptrdiff_t>(j) * stride, copy + static_cast<std::ptrdiff_t>(from) * stride,
                    static_cast<std::size_t>(stride));
    }
    out.margined = source_image{copy, copy_width, copy_height, cn, stride};
    return true;
}

void warp_rows(const warp_source &source, const warp_plan &plan, const target_image &target,
               int first_row, int end_row, kernel_path path) {
    if (plan.filter == interpolation::cubic) {
        warp_rows_cubic(source, plan, target, first_row, end_row, path);
        return;
    }
    if (plan.filter == interpolation::cubic_float) {
        warp_rows_cubic_float(source, plan, target, first_row, end_row, path);
        return;
    }
    if (source.image.type != sample_type::u8) {
        warp_rows_float(source, plan, target, first_row, end_row, path);
        return;
    }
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
