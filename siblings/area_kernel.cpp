// boxfit's shrink by area: OpenCV's tables, its float sums in its order, spread over AVX2 lanes.
//
// Built with -ffp-contract=off (CMakeLists.txt): the tables are OpenCV's double arithmetic and
// the sums its float products and additions, none fused. The vector functions carry the target
// attribute instead of the file a -mavx2 flag, so that no inline library code instantiated here
// with AVX2 can be picked by the linker for a caller on a CPU without it.
//
// What OpenCV computes (resizeArea_ with float sums), in pseudo-Python:
//
//     for dy in range(dh):                       # ytab: the source rows of dy, weights beta
//         total = 0
//         for sy, beta in rows_of(dy):
//             row = [0] * (dw * cn)              # xtab: the source pixels of dx, weights alpha
//             for dx, sx, alpha in taps:         # in order of sx within each dx
//                 for c in range(cn):
//                     row[dx * cn + c] += float(src[sy][sx * cn + c]) * alpha
//             total = beta * row if first else total + beta * row
//         dst[dy] = saturate(round_half_even(total))
//
// Each output value's sum runs along its own taps in order, so lanes can hold output values:
// lane i of a group takes its tap t from a 16-byte window of the source row by one byte
// shuffle, and a lane with fewer taps adds products of a zero weight and a zero byte, which
// leave a sum of non-negative products as it was. A source row's horizontal sums are made
// once and kept while the rows of the next output row still use them.
#include "siblings/area_kernel.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define BOXFIT_X86 1
#define BOXFIT_AVX2 __attribute__((target("avx2")))
#endif

namespace boxfit {

namespace {

// One entry of OpenCV's DecimateAlpha table: a source index, an output index, a weight.
struct area_tap {
    int source;
    int output;
    float weight;
};

// OpenCV's computeResizeAreaTab: the taps of every output cell along one axis, in its order.
std::vector<area_tap> area_taps(int source_size, int output_size, int cn, double scale) {
    std::vector<area_tap> taps;
    taps.reserve(static_cast<std::size_t>(source_size) * 2);
    for (int d = 0; d < output_size; ++d) {
        const double start = d * scale;
        const double end = start + scale;
        const double cell = scale < source_size - start ? scale : source_size - start;
        int first = static_cast<int>(std::ceil(start));
        int last = static_cast<int>(std::floor(end));
        last = last < source_size - 1 ? last : source_size - 1;
        first = first < last ? first : last;
        if (first - start > 1e-3) {
            taps.push_back({(first - 1) * cn, d * cn, static_cast<float>((first - start) / cell)});
        }
        for (int s = first; s < last; ++s) {
            taps.push_back({s * cn, d * cn, static_cast<float>(1.0 / cell)});
        }
        if (end - last > 1e-3) {
            double part = end - last < 1.0 ? end - last : 1.0;
            part = part < cell ? part : cell;
            taps.push_back({last * cn, d * cn, static_cast<float>(part / cell)});
        }
    }
    return taps;
}

// OpenCV's scale along an axis, as its resize computes it from the two sizes.
double axis_scale(int source_size, int output_size) {
    return 1.0 / (static_cast<double>(output_size) / source_size);
}

// Whether OpenCV would average whole blocks instead (its is_area_fast).
bool whole_factor(double scale) {
    return std::fabs(scale - std::nearbyint(scale)) < DBL_EPSILON;
}

constexpr int lanes_per_group = 8;
constexpr int window = 16;               // bytes that one byte shuffle reaches in a 128-bit lane
constexpr std::uint8_t zero_byte = 0x80;  // a shuffle index that gives a zero byte

// The horizontal pass as groups of 8 output values: each half's window start in the source
// row, and for each tap the byte shuffle that spreads it into 32-bit lanes and its weights.
struct row_plan {
    int output_values = 0;  // dw * cn
    int groups = 0;
    int taps = 0;           // the most taps of any output cell
    std::vector<int> window_start;                    // 2 per group
    std::vector<std::uint8_t> shuffles;               // groups * taps * 32
    std::vector<float> weights;                       // groups * taps * 8
};

// The plan of a row, or false when some cell's taps leave its lane's window or are not one
// run of neighbouring pixels (which OpenCV's table never makes, but the plan relies on).
bool plan_row(int source_width, int output_width, int cn, row_plan &plan) {
    const std::vector<area_tap> taps =
        area_taps(source_width, output_width, cn, axis_scale(source_width, output_width));
    std::vector<int> first(output_width, -1);
    std::vector<int> count(output_width, 0);
    int most = 0;
    for (const area_tap &tap : taps) {
        const int d = tap.output / cn;
        const int s = tap.source / cn;
        if (first[d] < 0) {
            first[d] = s;
        }
        if (s != first[d] + count[d]) {
            return false;
        }
        ++count[d];
        most = count[d] > most ? count[d] : most;
    }
    const int row_bytes = source_width * cn;
    if (row_bytes < window) {
        return false;
    }
    plan.output_values = output_width * cn;
    plan.groups = (plan.output_values + lanes_per_group - 1) / lanes_per_group;
    plan.taps = most;
    plan.window_start.assign(static_cast<std::size_t>(plan.groups) * 2, 0);
    plan.shuffles.assign(static_cast<std::size_t>(plan.groups) * most * 32, zero_byte);
    plan.weights.assign(static_cast<std::size_t>(plan.groups) * most * lanes_per_group, 0.0f);
    for (int g = 0; g < plan.groups; ++g) {
        for (int half = 0; half < 2; ++half) {
            const int lane0 = g * lanes_per_group + half * 4;
            if (lane0 >= plan.output_values) {
                continue;
            }
            int start = first[lane0 / cn] * cn;
            start = start < row_bytes - window ? start : row_bytes - window;
            plan.window_start[g * 2 + half] = start;
            for (int i = 0; i < 4 && lane0 + i < plan.output_values; ++i) {
                const int value = lane0 + i;
                const int d = value / cn;
                const int c = value % cn;
                for (int t = 0; t < count[d]; ++t) {
                    const int offset = (first[d] + t) * cn + c - start;
                    if (offset < 0 || offset >= window) {
                        return false;
                    }
                    plan.shuffles[(static_cast<std::size_t>(g) * most + t) * 32 + half * 16 + i * 4] =
                        static_cast<std::uint8_t>(offset);
                }
            }
        }
    }
    // The weights, by lane, from the table itself, whose taps come cell by cell in order.
    std::size_t k = 0;
    for (int d = 0; d < output_width; ++d) {
        for (int t = 0; t < count[d]; ++t, ++k) {
            for (int c = 0; c < cn; ++c) {
                const int value = d * cn + c;
                const int g = value / lanes_per_group;
                const int lane = value % lanes_per_group;
                plan.weights[(static_cast<std::size_t>(g) * most + t) * lanes_per_group + lane] = taps[k].weight;
            }
        }
    }
    return true;
}

#ifdef BOXFIT_X86
// AVX2 needs the CPU's flag and the operating system's saving of the vector registers.
bool cpu_runs_avx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) {
        return false;
    }
    if ((c & (1u << 27)) == 0 || (c & (1u << 28)) == 0) {  // OSXSAVE, AVX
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

// One source row's horizontal sums, for every group of output values.
BOXFIT_AVX2 void horizontal_sums(const row_plan &plan, const std::uint8_t *row, float *sums) {
    const int taps = plan.taps;
    for (int g = 0; g < plan.groups; ++g) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + plan.window_start[2 * g]));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + plan.window_start[2 * g + 1]));
        const __m256i samples = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        const std::uint8_t *shuffle = plan.shuffles.data() + static_cast<std::size_t>(g) * taps * 32;
        const float *weight = plan.weights.data() + static_cast<std::size_t>(g) * taps * lanes_per_group;
        // OpenCV starts each sum at zero: 0 + p is p.
        const __m256i picked = _mm256_shuffle_epi8(samples, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(shuffle)));
        __m256 sum = _mm256_mul_ps(_mm256_cvtepi32_ps(picked), _mm256_loadu_ps(weight));
        for (int t = 1; t < taps; ++t) {
            const __m256i next = _mm256_shuffle_epi8(
                samples, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(shuffle + t * 32)));
            const __m256 product = _mm256_mul_ps(_mm256_cvtepi32_ps(next), _mm256_loadu_ps(weight + t * lanes_per_group));
            sum = _mm256_add_ps(sum, product);
        }
        _mm256_storeu_ps(sums + g * lanes_per_group, sum);
    }
}

// total = beta * row for an output row's first source row, total + beta * row after it.
BOXFIT_AVX2 void add_row(int values, float beta, const float *row, float *total, bool first) {
    const __m256 weight = _mm256_set1_ps(beta);
    if (first) {
        for (int i = 0; i < values; i += lanes_per_group) {
            _mm256_storeu_ps(total + i, _mm256_mul_ps(weight, _mm256_loadu_ps(row + i)));
        }
        return;
    }
    for (int i = 0; i < values; i += lanes_per_group) {
        const __m256 product = _mm256_mul_ps(weight, _mm256_loadu_ps(row + i));
        _mm256_storeu_ps(total + i, _mm256_add_ps(_mm256_loadu_ps(total + i), product));
    }
}

// saturate_cast<uchar>: rounding half to even (the default rounding of cvtps), then the
// saturating packs. `total` holds a multiple of 16 values; `bytes` receives the first `values`.
BOXFIT_AVX2 void store_row(int values, const float *total, std::uint8_t *bytes) {
    int i = 0;
    for (; i < values; i += 16) {
        const __m256i a = _mm256_cvtps_epi32(_mm256_loadu_ps(total + i));
        const __m256i b = _mm256_cvtps_epi32(_mm256_loadu_ps(total + i + 8));
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
        const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        if (values - i >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + i), packed);
        } else {
            alignas(16) std::uint8_t last[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(last), packed);
            std::memcpy(bytes + i, last, static_cast<std::size_t>(values - i));
        }
    }
}

void shrink_rows(const source_image &source, const target_image &target, const row_plan &plan,
                 const std::vector<area_tap> &rows) {
    // The rows an output row uses: the ring keeps the horizontal sums of as many source rows
    // as any output row takes, so a row shared by two output rows is summed once.
    int ring_rows = 1;
    for (std::size_t j = 0, run = 0; j < rows.size(); ++j) {
        run = (j > 0 && rows[j].output == rows[j - 1].output) ? run + 1 : 1;
        ring_rows = static_cast<int>(run) > ring_rows ? static_cast<int>(run) : ring_rows;
    }
    ++ring_rows;
    const int stride = ((plan.groups * lanes_per_group + 15) / 16) * 16;
    std::vector<float> buffer(static_cast<std::size_t>(ring_rows + 1) * stride, 0.0f);
    std::vector<int> held(ring_rows, -1);
    float *total = buffer.data() + static_cast<std::size_t>(ring_rows) * stride;
    std::size_t j = 0;
    while (j < rows.size()) {
        const int dy = rows[j].output;
        for (bool first = true; j < rows.size() && rows[j].output == dy; ++j, first = false) {
            const int sy = rows[j].source;
            const int slot = sy % ring_rows;
            float *sums = buffer.data() + static_cast<std::size_t>(slot) * stride;
            if (held[slot] != sy) {
                horizontal_sums(plan, source.data + sy * source.row_stride, sums);
                held[slot] = sy;
            }
            add_row(stride, rows[j].weight, sums, total, first);
        }
        store_row(plan.output_values, total, target.data + dy * target.row_stride);
    }
}
#endif

}  // namespace

bool area_kernel_runs() {
#ifdef BOXFIT_X86
    static const bool runs = cpu_runs_avx2();
    return runs;
#else
    return false;
#endif
}

area_result shrink_by_area(const source_image &source, const target_image &target) {
    if (!area_kernel_runs() || source.channels != target.channels || source.channels < 1 || source.channels > 4 ||
        target.width < 1 || target.height < 1 || target.width > source.width || target.height > source.height) {
        return area_result::not_taken;
    }
    const double scale_x = axis_scale(source.width, target.width);
    const double scale_y = axis_scale(source.height, target.height);
    if (whole_factor(scale_x) && whole_factor(scale_y)) {
        return area_result::not_taken;
    }
#ifdef BOXFIT_X86
    row_plan plan;
    if (!plan_row(source.width, target.width, source.channels, plan)) {
        return area_result::not_taken;
    }
    const std::vector<area_tap> rows = area_taps(source.height, target.height, 1, scale_y);
    shrink_rows(source, target, plan, rows);
    return area_result::done;
#else
    return area_result::not_taken;
#endif
}

}  // namespace boxfit
