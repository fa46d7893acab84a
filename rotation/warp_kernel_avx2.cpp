// The Lanczos warp's AVX2 path: the pixels whose taps all lie inside, in 16-bit multiply-adds.
//
// Every function here carries the target attribute instead of the file a -mavx2 flag, so that
// nothing this file instantiates, inline library code included, can be picked by the linker
// for a caller on a CPU without AVX2. The sums are exact int32 sums of the same products as
// the scalar path's, so the bytes are the same; only the order of the additions differs.
#include "rotation/warp_parts.h"
#include "rotation/warp_parts_avx2.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>

namespace rotation::warp::parts {

namespace {

using namespace avx2;

constexpr char z = -128;  // a shuffle index that gives a zero byte: the high half of a sample

// Byte shuffles that spread samples into 16-bit pairs of neighbouring taps of one channel.
// One channel: a row of 8 samples per 128-bit lane, each widened.
alignas(32) const char widen_8[32] = {0, z, 1, z, 2, z, 3, z, 4, z, 5, z, 6, z, 7, z,
                                      0, z, 1, z, 2, z, 3, z, 4, z, 5, z, 6, z, 7, z};
// Two channels: the row's 16 bytes in both lanes; taps 0-3 in the low lane, 4-7 in the high.
alignas(32) const char pairs_2[32] = {0, z, 2, z, 1, z, 3, z, 4,  z, 6,  z, 5,  z, 7,  z,
                                      8, z, 10, z, 9, z, 11, z, 12, z, 14, z, 13, z, 15, z};
// Three and four channels: rows r and r + 1 in the two lanes, bytes 0-15 of each, then bytes
// 8-23 (three) or 16-31 (four); one pattern per pair of taps, the same in both lanes, with the
// fourth channel's place zero for three. The pair's weights are spread by a vpshufd of the
// plain kernel's two rows, which keeps the tables small enough to stay in the caches.
alignas(32) const char taps_3[4][32] = {
    {0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z, 0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z},
    {6, z, 9, z, 7, z, 10, z, 8, z, 11, z, z, z, z, z, 6, z, 9, z, 7, z, 10, z, 8, z, 11, z, z, z, z, z},
    {4, z, 7, z, 5, z, 8, z, 6, z, 9, z, z, z, z, z, 4, z, 7, z, 5, z, 8, z, 6, z, 9, z, z, z, z, z},
    {10, z, 13, z, 11, z, 14, z, 12, z, 15, z, z, z, z, z, 10, z, 13, z, 11, z, 14, z, 12, z, 15, z, z, z, z, z}};
alignas(32) const char taps_4[4][32] = {
    {0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z, 0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z},
    {8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z, 8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z},
    {0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z, 0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z},
    {8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z, 8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z}};

SWIVEL_AVX2 void interior_1(const std::uint8_t *s, std::ptrdiff_t stride, const kernel &k, std::uint8_t *out) {
    const __m256i widen = load_256(widen_8);
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < taps; r += 2, s += 2 * stride) {
        const __m256i rows = _mm256_inserti128_si256(_mm256_castsi128_si256(load_64(s)), load_64(s + stride), 1);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(rows, widen), load_256(k.weights[r])));
    }
    __m128i sum = fold_lanes(acc);
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    store_sums(sum, out, 1);
}

SWIVEL_AVX2 void interior_2(const std::uint8_t *s, std::ptrdiff_t stride, const paired_kernel_2 &k,
                            std::uint8_t *out) {
    const __m256i pairs = load_256(pairs_2);
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    for (int r = 0; r < taps; r += 2, s += 2 * stride) {
        const __m256i row0 = _mm256_broadcastsi128_si256(load_128(s));
        const __m256i row1 = _mm256_broadcastsi128_si256(load_128(s + stride));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(row0, pairs), load_256(k.weights[r])));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_shuffle_epi8(row1, pairs), load_256(k.weights[r + 1])));
    }
    // (c0 c1 c0 c1): the pairs (0 1) and (2 3) of each lane folded onto each other.
    __m128i sum = fold_lanes(_mm256_add_epi32(acc0, acc1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    store_sums(sum, out, 2);
}

template <int cn>
SWIVEL_AVX2 void interior_34(const std::uint8_t *s, std::ptrdiff_t stride, const kernel &k, std::uint8_t *out) {
    const char (*patterns)[32] = cn == 4 ? taps_4 : taps_3;
    const __m256i p0 = load_256(patterns[0]), p1 = load_256(patterns[1]);
    const __m256i p2 = load_256(patterns[2]), p3 = load_256(patterns[3]);
    constexpr int high_offset = cn == 4 ? 16 : 8;
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    for (int r = 0; r < taps; r += 2, s += 2 * stride) {
        const __m256i w = load_256(k.weights[r]);
        const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(load_128(s)), load_128(s + stride), 1);
        const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(load_128(s + high_offset)),
                                                     load_128(s + stride + high_offset), 1);
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(low, p0), _mm256_shuffle_epi32(w, 0x00)));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_shuffle_epi8(low, p1), _mm256_shuffle_epi32(w, 0x55)));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(high, p2), _mm256_shuffle_epi32(w, 0xAA)));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_shuffle_epi8(high, p3), _mm256_shuffle_epi32(w, 0xFF)));
    }
    store_sums(fold_lanes(_mm256_add_epi32(acc0, acc1)), out, cn);
}

template <int cn>
SWIVEL_AVX2 inline void interior(const std::uint8_t *s, std::ptrdiff_t stride, const tables &t, int kernel,
                                 std::uint8_t *out) {
    if (cn == 1) {
        interior_1(s, stride, t.kernels[kernel], out);
    } else if (cn == 2) {
        interior_2(s, stride, t.paired_2[kernel], out);
    } else {
        interior_34<cn>(s, stride, t.kernels[kernel], out);
    }
}

// A pixel whose taps lie partly outside under a constant border: the taps inside are copied
// into a window of the fill, which the interior's sum then reads. OpenCV sums fill * 2^15 +
// (sample - fill) * weight over the taps inside, which is that sum, the weights summing to
// 2^15 exactly.
template <int cn>
SWIVEL_AVX2 void border(const warp_source &from, tap_origin origin, const tables &t, std::uint8_t *out) {
    alignas(32) std::uint8_t window[taps * taps * cn];
    constant_window<cn, taps>(from, origin, window);
    interior<cn>(window, taps * cn, t, origin.kernel, out);
}

// Under a constant border.
template <int cn>
SWIVEL_AVX2 void warp_eight(const warp_source &from, const warp_plan &plan, const tables &t, row_terms row,
                            int first, int count, std::uint8_t *pixel) {
    const source_image &source = from.image;
    const bool copies = t.zero_fraction_copies;
    const std::ptrdiff_t stride = source.row_stride;
    eight_origins eight;
    origins_of_eight<3, taps>(source, plan, row, first, eight);
    const unsigned all = (1u << count) - 1;
    if ((eight.outside & all) == all) {
        std::memcpy(pixel, from.fill_run, static_cast<std::size_t>(count) * cn);
        return;
    }
    for (int i = 0; i < count; ++i, pixel += cn) {
        const tap_origin origin{eight.x[i], eight.y[i], eight.kernel[i]};
        const unsigned bit = 1u << i;
        if (eight.interior & bit) {
            const std::uint8_t *s = source.data + static_cast<std::ptrdiff_t>(origin.y) * stride +
                                    static_cast<std::ptrdiff_t>(origin.x) * cn;
            if (origin.kernel == 0 && copies) {
                std::memcpy(pixel, s + 3 * stride + 3 * cn, cn);
            } else {
                interior<cn>(s, stride, t, origin.kernel, pixel);
            }
        } else if (eight.outside & bit) {
            std::memcpy(pixel, from.border.fill, cn);
        } else if (origin.kernel == 0 && copies) {
            copy_pixel<cn, 3>(from, origin, pixel);
        } else {
            border<cn>(from, origin, t, pixel);
        }
    }
}

// Under replicate and reflect: every tap reads the margined copy, where one holds it.
template <int cn>
SWIVEL_AVX2 void warp_eight_margined(const warp_source &from, const warp_plan &plan, const tables &t,
                                     row_terms row, int first, int count, std::uint8_t *pixel) {
    const source_image &copy = from.margined;
    const bool copies = t.zero_fraction_copies;
    const std::ptrdiff_t stride = copy.row_stride;
    const border_mode mode = from.border.mode;
    eight_origins eight;
    origins_of_eight<3, taps>(from.image, plan, row, first, eight);
    for (int i = 0; i < count; ++i, pixel += cn) {
        const int px = place(from.x, mode, eight.x[i]);
        const int py = place(from.y, mode, eight.y[i]);
        const int kernel = eight.kernel[i];
        if ((px | py) < 0) {
            alignas(32) std::uint8_t window[taps * taps * cn];
            gather_window(from, tap_origin{eight.x[i], eight.y[i], kernel}, window);
            interior<cn>(window, taps * cn, t, kernel, pixel);
            continue;
        }
        const std::uint8_t *s = copy.data + static_cast<std::ptrdiff_t>(py) * stride +
                                static_cast<std::ptrdiff_t>(px) * cn;
        if (kernel == 0 && copies) {
            std::memcpy(pixel, s + 3 * stride + 3 * cn, cn);
        } else {
            interior<cn>(s, stride, t, kernel, pixel);
        }
    }
}

template <int cn>
struct lanczos_eight {
    const warp_source &source;
    const warp_plan &plan;
    const tables &t;
    bool margined;

    SWIVEL_AVX2 void operator()(row_terms row, int first, int count, std::uint8_t *pixel) const {
        if (margined) {
            warp_eight_margined<cn>(source, plan, t, row, first, count, pixel);
        } else {
            warp_eight<cn>(source, plan, t, row, first, count, pixel);
        }
    }
};

template <int cn>
SWIVEL_AVX2 void warp_rows_of(const warp_source &source, const warp_plan &plan, const target_image &target,
                              int first_row, int end_row) {
    const lanczos_eight<cn> eight{source, plan, coefficient_tables(), source.border.mode != border_mode::constant};
    walk_tiles<cn>(plan, target, first_row, end_row, eight);
}

}  // namespace

SWIVEL_AVX2 void warp_rows_avx2(const warp_source &source, const warp_plan &plan, const target_image &target,
                                int first_row, int end_row) {
    switch (source.image.channels) {
        case 1: warp_rows_of<1>(source, plan, target, first_row, end_row); break;
        case 2: warp_rows_of<2>(source, plan, target, first_row, end_row); break;
        case 3: warp_rows_of<3>(source, plan, target, first_row, end_row); break;
        default: warp_rows_of<4>(source, plan, target, first_row, end_row); break;
    }
}

}  // namespace rotation::warp::parts

#endif
