// What the AVX2 paths of the warps share: loads, the rounding of sums, the coordinates of eight pixels and the windows of the fill.
#pragma once

// Included only by files whose every function that uses it carries SWIVEL_AVX2, so that
// nothing here is compiled for a caller on a CPU without AVX2.

#include "rotation/warp_parts.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#define SWIVEL_AVX2 __attribute__((target("avx2")))

namespace rotation::warp::parts::avx2 {

SWIVEL_AVX2 inline __m256i load_256(const void *p) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}

SWIVEL_AVX2 inline __m128i load_128(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

SWIVEL_AVX2 inline __m128i load_64(const void *p) {
    return _mm_loadl_epi64(static_cast<const __m128i *>(p));
}

SWIVEL_AVX2 inline __m128i load_32(const void *p) {
    std::int32_t value;
    std::memcpy(&value, p, sizeof value);
    return _mm_cvtsi32_si128(value);
}

// Up to four channel sums, rounded, shifted and clamped, stored as `cn` bytes.
SWIVEL_AVX2 inline void store_sums(__m128i sums, std::uint8_t *out, int cn) {
    const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1 << (coefficient_bits - 1))),
                                           coefficient_bits);
    const __m128i words = _mm_packs_epi32(rounded, rounded);
    const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    std::memcpy(out, &bytes, static_cast<std::size_t>(cn));
}

SWIVEL_AVX2 inline __m128i fold_lanes(__m256i v) {
    return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Copies `length` bytes, at most 32, without a library call and without touching a byte
// outside either range: two overlapping moves of the largest width that fits.
SWIVEL_AVX2 inline void copy_short(std::uint8_t *to, const std::uint8_t *from, std::size_t length) {
    if (length >= 16) {
        const __m128i head = load_128(from), tail = load_128(from + length - 16);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), head);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + length - 16), tail);
    } else if (length >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + length - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + length - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + length - 4, &tail, 4);
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            to[i] = from[i];
        }
    }
}

// The n x n taps of a pixel whose taps lie partly outside under a constant border, as a window
// of n rows of n pixels: the fill, with the taps inside copied over it.
template <int cn, int n>
SWIVEL_AVX2 inline void constant_window(const warp_source &from, tap_origin origin, std::uint8_t *window) {
    static_assert(n <= taps, "the fill's window holds 8 x 8 pixels");
    const source_image &source = from.image;
    constexpr int row_bytes = n * cn;
    std::memcpy(window, from.fill_window, static_cast<std::size_t>(n * row_bytes));
    const int first_c = origin.x < 0 ? -origin.x : 0;
    const int end_c = origin.x + n > source.width ? source.width - origin.x : n;
    const int first_r = origin.y < 0 ? -origin.y : 0;
    const int end_r = origin.y + n > source.height ? source.height - origin.y : n;
    const std::size_t length = static_cast<std::size_t>(end_c - first_c) * cn;
    const std::uint8_t *row = source.data + static_cast<std::ptrdiff_t>(origin.y + first_r) * source.row_stride +
                              static_cast<std::ptrdiff_t>(origin.x + first_c) * cn;
    for (int r = first_r; r < end_r; ++r, row += source.row_stride) {
        copy_short(window + r * row_bytes + first_c * cn, row, length);
    }
}

// A pixel of fractions 0 where kernel 0 is a copy: its own tap (lead, lead) of its window, or the
// fill where that lies outside.
template <int cn, int lead>
SWIVEL_AVX2 inline void copy_pixel(const warp_source &from, tap_origin origin, std::uint8_t *out) {
    const source_image &source = from.image;
    const int xs = origin.x + lead, ys = origin.y + lead;
    if (xs >= 0 && xs < source.width && ys >= 0 && ys < source.height) {
        std::memcpy(out, source.data + static_cast<std::ptrdiff_t>(ys) * source.row_stride +
                             static_cast<std::ptrdiff_t>(xs) * cn, cn);
    } else {
        std::memcpy(out, from.border.fill, cn);
    }
}

// The tap origins of 8 neighbouring pixels of one row, computed together as origin_of does
// one, with the masks of those whose taps all lie inside and those whose taps all lie outside.
struct eight_origins {
    alignas(32) std::int32_t x[8];
    alignas(32) std::int32_t y[8];
    alignas(32) std::int32_t kernel[8];
    unsigned interior;
    unsigned outside;
};

// For windows of n x n taps, `lead` of them before the pixel's own on each axis.
template <int lead, int n>
SWIVEL_AVX2 inline void origins_of_eight(const source_image &source, const warp_plan &plan, row_terms row,
                                         int first, eight_origins &out) {
    const __m256i cx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(row.x)),
                                        load_256(plan.column_x.data() + first));
    const __m256i cy = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(row.y)),
                                        load_256(plan.column_y.data() + first));
    const __m256i fx = _mm256_srai_epi32(cx, 10 - fraction_bits);
    const __m256i fy = _mm256_srai_epi32(cy, 10 - fraction_bits);
    const __m256i low = _mm256_set1_epi32(-32768), high = _mm256_set1_epi32(32767), before = _mm256_set1_epi32(lead);
    const __m256i sx = _mm256_sub_epi32(
        _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(fx, fraction_bits), low), high), before);
    const __m256i sy = _mm256_sub_epi32(
        _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(fy, fraction_bits), low), high), before);
    const __m256i mask = _mm256_set1_epi32(fractions - 1);
    const __m256i kernel = _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(fy, mask), fraction_bits),
                                            _mm256_and_si256(fx, mask));
    const __m256i minus_one = _mm256_set1_epi32(-1), one_less = _mm256_set1_epi32(1 - n);
    const __m256i last_x = _mm256_set1_epi32(source.width - 1), last_y = _mm256_set1_epi32(source.height - 1);
    const __m256i w_room = _mm256_set1_epi32(source.width - n + 1), h_room = _mm256_set1_epi32(source.height - n + 1);
    // Inside: 0 <= s and s < side - n + 1 on both axes. Outside: s >= side or s <= -n on either.
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(sx, minus_one), _mm256_cmpgt_epi32(w_room, sx)),
        _mm256_and_si256(_mm256_cmpgt_epi32(sy, minus_one), _mm256_cmpgt_epi32(h_room, sy)));
    const __m256i beyond = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(sx, last_x), _mm256_cmpgt_epi32(one_less, sx)),
        _mm256_or_si256(_mm256_cmpgt_epi32(sy, last_y), _mm256_cmpgt_epi32(one_less, sy)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(out.x), sx);
    _mm256_store_si256(reinterpret_cast<__m256i *>(out.y), sy);
    _mm256_store_si256(reinterpret_cast<__m256i *>(out.kernel), kernel);
    out.interior = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    out.outside = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(beyond)));
}

// The target is walked in tiles of 16 rows by 64 columns: a tile's taps cover a source region
// that stays in the first-level cache at any angle and scale near 1, where whole rows at 45
// degrees sweep a diagonal band of the source too large for it. `eight(row, first, count,
// pixel)` writes `count` (at most 8) pixels of one row from column `first`.
inline constexpr int tile_rows = 16;
inline constexpr int tile_columns = 64;

template <int cn, typename Eight>
SWIVEL_AVX2 inline void walk_tiles(const warp_plan &plan, const target_image &target, int first_row, int end_row,
                                   Eight &&eight) {
    row_terms rows[tile_rows];
    for (int top = first_row; top < end_row; top += tile_rows) {
        const int bottom = end_row - top < tile_rows ? end_row : top + tile_rows;
        for (int y = top; y < bottom; ++y) {
            rows[y - top] = terms_of_row(plan, y);
        }
        for (int left = 0; left < target.width; left += tile_columns) {
            const int right = target.width - left < tile_columns ? target.width : left + tile_columns;
            for (int y = top; y < bottom; ++y) {
                std::uint8_t *out = target.data + static_cast<std::ptrdiff_t>(y) * target.row_stride;
                for (int first = left; first < right; first += 8) {
                    const int count = right - first < 8 ? right - first : 8;
                    eight(rows[y - top], first, count, out + static_cast<std::ptrdiff_t>(first) * cn);
                }
            }
        }
    }
}

}  // namespace rotation::warp::parts::avx2

#endif
