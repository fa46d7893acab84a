// The warp's AVX2 path: the pixels whose taps all lie inside, in 16-bit multiply-adds.
//
// Every function here carries the target attribute instead of the file a -mavx2 flag, so that
// nothing this file instantiates, inline library code included, can be picked by the linker
// for a caller on a CPU without AVX2. The sums are exact int32 sums of the same products as
// the scalar path's, so the bytes are the same; only the order of the additions differs.
#include "rotation/warp_parts.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#define SWIVEL_AVX2 __attribute__((target("avx2")))

namespace rotation::warp::parts {

namespace {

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

SWIVEL_AVX2 inline __m256i load_256(const void *p) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}

SWIVEL_AVX2 inline __m128i load_128(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

SWIVEL_AVX2 inline __m128i load_64(const void *p) {
    return _mm_loadl_epi64(static_cast<const __m128i *>(p));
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

// A pixel whose taps lie partly outside under a constant border: the taps inside are copied
// into a window of the fill, which the interior's sum then reads. OpenCV sums fill * 2^15 +
// (sample - fill) * weight over the taps inside, which is that sum, the weights summing to
// 2^15 exactly.
template <int cn>
SWIVEL_AVX2 void border(const warp_source &from, tap_origin origin, const tables &t, std::uint8_t *out) {
    const source_image &source = from.image;
    constexpr int row_bytes = taps * cn;
    alignas(32) std::uint8_t window[taps * row_bytes];
    for (int i = 0; i < taps * row_bytes; i += 32) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(window + i), load_256(from.fill_window + i));
    }
    const int first_c = origin.x < 0 ? -origin.x : 0;
    const int end_c = origin.x + taps > source.width ? source.width - origin.x : taps;
    const int first_r = origin.y < 0 ? -origin.y : 0;
    const int end_r = origin.y + taps > source.height ? source.height - origin.y : taps;
    const std::size_t length = static_cast<std::size_t>(end_c - first_c) * cn;
    const std::uint8_t *row = source.data + static_cast<std::ptrdiff_t>(origin.y + first_r) * source.row_stride +
                              static_cast<std::ptrdiff_t>(origin.x + first_c) * cn;
    for (int r = first_r; r < end_r; ++r, row += source.row_stride) {
        copy_short(window + r * row_bytes + first_c * cn, row, length);
    }
    interior<cn>(window, row_bytes, t, origin.kernel, out);
}

// A pixel of fractions 0 where kernel 0 is a copy: its tap (3, 3), or the fill where that lies
// outside.
template <int cn>
SWIVEL_AVX2 inline void copy_pixel(const warp_source &from, tap_origin origin, std::uint8_t *out) {
    const source_image &source = from.image;
    const int x3 = origin.x + 3, y3 = origin.y + 3;
    if (x3 >= 0 && x3 < source.width && y3 >= 0 && y3 < source.height) {
        std::memcpy(out, source.data + static_cast<std::ptrdiff_t>(y3) * source.row_stride +
                             static_cast<std::ptrdiff_t>(x3) * cn, cn);
    } else {
        std::memcpy(out, from.border.fill, cn);
    }
}

SWIVEL_AVX2 inline void origins_of_eight(const source_image &source, const warp_plan &plan, row_terms row,
                                         int first, eight_origins &out) {
    const __m256i cx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(row.x)),
                                        load_256(plan.column_x.data() + first));
    const __m256i cy = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(row.y)),
                                        load_256(plan.column_y.data() + first));
    const __m256i fx = _mm256_srai_epi32(cx, 10 - fraction_bits);
    const __m256i fy = _mm256_srai_epi32(cy, 10 - fraction_bits);
    const __m256i low = _mm256_set1_epi32(-32768), high = _mm256_set1_epi32(32767), three = _mm256_set1_epi32(3);
    const __m256i sx = _mm256_sub_epi32(
        _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(fx, fraction_bits), low), high), three);
    const __m256i sy = _mm256_sub_epi32(
        _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(fy, fraction_bits), low), high), three);
    const __m256i mask = _mm256_set1_epi32(fractions - 1);
    const __m256i kernel = _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(fy, mask), fraction_bits),
                                            _mm256_and_si256(fx, mask));
    const __m256i minus_one = _mm256_set1_epi32(-1), minus_taps = _mm256_set1_epi32(-taps);
    const __m256i w = _mm256_set1_epi32(source.width), h = _mm256_set1_epi32(source.height);
    const __m256i w_room = _mm256_set1_epi32(source.width - taps + 1), h_room = _mm256_set1_epi32(source.height - taps + 1);
    // Inside: 0 <= s and s < side - 7 on both axes. Outside: s >= side or s <= -8 on either.
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(sx, minus_one), _mm256_cmpgt_epi32(w_room, sx)),
        _mm256_and_si256(_mm256_cmpgt_epi32(sy, minus_one), _mm256_cmpgt_epi32(h_room, sy)));
    const __m256i beyond = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(sx, _mm256_sub_epi32(w, _mm256_set1_epi32(1))),
                        _mm256_cmpgt_epi32(_mm256_add_epi32(minus_taps, _mm256_set1_epi32(1)), sx)),
        _mm256_or_si256(_mm256_cmpgt_epi32(sy, _mm256_sub_epi32(h, _mm256_set1_epi32(1))),
                        _mm256_cmpgt_epi32(_mm256_add_epi32(minus_taps, _mm256_set1_epi32(1)), sy)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(out.x), sx);
    _mm256_store_si256(reinterpret_cast<__m256i *>(out.y), sy);
    _mm256_store_si256(reinterpret_cast<__m256i *>(out.kernel), kernel);
    out.interior = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
    out.outside = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(beyond)));
}

// The target is walked in tiles of 16 rows by 64 columns: a tile's taps cover a source region
// that stays in the first-level cache at any angle and scale near 1, where whole rows at 45
// degrees sweep a diagonal band of the source too large for it.
constexpr int tile_rows = 16;
constexpr int tile_columns = 64;

// Under a constant border.
template <int cn>
SWIVEL_AVX2 void warp_eight(const warp_source &from, const warp_plan &plan, const tables &t, row_terms row,
                            int first, int count, std::uint8_t *pixel) {
    const source_image &source = from.image;
    const bool copies = t.zero_fraction_copies;
    const std::ptrdiff_t stride = source.row_stride;
    eight_origins eight;
    origins_of_eight(source, plan, row, first, eight);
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
            copy_pixel<cn>(from, origin, pixel);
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
    origins_of_eight(from.image, plan, row, first, eight);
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
SWIVEL_AVX2 void warp_rows_of(const warp_source &source, const warp_plan &plan, const target_image &target,
                              int first_row, int end_row) {
    const tables &t = coefficient_tables();
    const bool margined = source.border.mode != border_mode::constant;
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
                    std::uint8_t *pixel = out + static_cast<std::ptrdiff_t>(first) * cn;
                    if (margined) {
                        warp_eight_margined<cn>(source, plan, t, rows[y - top], first, count, pixel);
                    } else {
                        warp_eight<cn>(source, plan, t, rows[y - top], first, count, pixel);
                    }
                }
            }
        }
    }
}

}  // namespace

SWIVEL_AVX2 void origins_of_eight_avx2(const source_image &source, const warp_plan &plan, row_terms row, int first,
                                       eight_origins &out) {
    origins_of_eight(source, plan, row, first, out);
}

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
