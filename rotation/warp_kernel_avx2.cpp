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
// Three channels: bytes 0-15 of the row in the low lane, 8-23 in the high; pairs (0 1) | (4 5)
// and (2 3) | (6 7), with the fourth channel's place zero.
alignas(32) const char pairs_3a[32] = {0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z,
                                       4, z, 7, z, 5, z, 8, z, 6, z, 9, z, z, z, z, z};
alignas(32) const char pairs_3b[32] = {6,  z, 9,  z, 7,  z, 10, z, 8,  z, 11, z, z, z, z, z,
                                       10, z, 13, z, 11, z, 14, z, 12, z, 15, z, z, z, z, z};
// Four channels: taps 0-3 in the low lane, 4-7 in the high; pairs (0 1) | (4 5), (2 3) | (6 7).
alignas(32) const char pairs_4a[32] = {0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z,
                                       0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z};
alignas(32) const char pairs_4b[32] = {8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z,
                                       8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z};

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

// Three and four channels share the weights' layout; `wide` is 16 for four, 8 for three.
template <int cn>
SWIVEL_AVX2 void interior_34(const std::uint8_t *s, std::ptrdiff_t stride, const paired_kernel_4 &k,
                             std::uint8_t *out) {
    const __m256i first = load_256(cn == 4 ? pairs_4a : pairs_3a);
    const __m256i second = load_256(cn == 4 ? pairs_4b : pairs_3b);
    constexpr int high_offset = cn == 4 ? 16 : 8;
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    for (int r = 0; r < taps; ++r, s += stride) {
        const __m256i row = _mm256_inserti128_si256(_mm256_castsi128_si256(load_128(s)), load_128(s + high_offset), 1);
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(row, first), load_256(k.weights[r][0])));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_shuffle_epi8(row, second), load_256(k.weights[r][1])));
    }
    store_sums(fold_lanes(_mm256_add_epi32(acc0, acc1)), out, cn);
}

template <int cn>
SWIVEL_AVX2 void warp_rows_of(const source_image &source, const warp_plan &plan, const target_image &target,
                              int first_row, int end_row) {
    const tables &t = coefficient_tables();
    const bool copies = t.zero_fraction_copies;
    const std::ptrdiff_t stride = source.row_stride;
    for (int y = first_row; y < end_row; ++y) {
        const row_terms row = terms_of_row(plan, y);
        std::uint8_t *out = target.data + static_cast<std::ptrdiff_t>(y) * target.row_stride;
        for (int x = 0; x < target.width; ++x, out += cn) {
            const tap_origin origin = origin_of(plan, row, x);
            if (is_interior(source, origin)) {
                const std::uint8_t *s = source.data + static_cast<std::ptrdiff_t>(origin.y) * stride +
                                        static_cast<std::ptrdiff_t>(origin.x) * cn;
                if (origin.kernel == 0 && copies) {
                    std::memcpy(out, s + 3 * stride + 3 * cn, cn);
                } else if (cn == 1) {
                    interior_1(s, stride, t.kernels[origin.kernel], out);
                } else if (cn == 2) {
                    interior_2(s, stride, t.paired_2[origin.kernel], out);
                } else {
                    interior_34<cn>(s, stride, t.paired_4[origin.kernel], out);
                }
            } else if (is_outside(source, origin)) {
                std::memset(out, 0, cn);
            } else {
                border_pixel(source, origin, out);
            }
        }
    }
}

}  // namespace

SWIVEL_AVX2 void warp_rows_avx2(const source_image &source, const warp_plan &plan, const target_image &target,
                                int first_row, int end_row) {
    switch (source.channels) {
        case 1: warp_rows_of<1>(source, plan, target, first_row, end_row); break;
        case 2: warp_rows_of<2>(source, plan, target, first_row, end_row); break;
        case 3: warp_rows_of<3>(source, plan, target, first_row, end_row); break;
        default: warp_rows_of<4>(source, plan, target, first_row, end_row); break;
    }
}

}  // namespace rotation::warp::parts

#endif
