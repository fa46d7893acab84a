// The bicubic warp of 8-bit images: OpenCV's remapBicubic over its fixed-point table, on the scalar and the AVX2 path.
//
// OpenCV's INTER_CUBIC warpAffine reads the same fixed-point coordinates as its Lanczos one
// (warp_parts.h), with 4 x 4 taps from (xi - 1, yi - 1) and weights that sum to 1 << 15. A
// pixel whose taps all lie inside is the rounded sum of its 16 products; under a constant
// border OpenCV sums fill * 2^15 + (sample - fill) * weight over the taps inside, which is the
// sum over a window of the fill with the taps inside copied over it; under replicate and
// reflect its index maps read what the margined copy holds. The vector sums are exact int32
// sums of the same products, in another order, so every path gives the same bytes.
//
// Every AVX2 function carries the target attribute (warp_parts_avx2.h), the file no -mavx2.
#include "rotation/warp_parts.h"
#include "rotation/warp_parts_avx2.h"

#include <cstring>

namespace rotation::warp::parts {

namespace {

constexpr int n = cubic_taps;
constexpr int lead = 1;  // taps before the pixel's own on each axis

// The window of one pixel's taps, with room after it for the vector path's 16-byte row loads.
constexpr int window_room = 16;

void rows_scalar(const warp_source &source, const warp_plan &plan, const target_image &target, int first_row,
                 int end_row) {
    const tables &t = coefficient_tables();
    scalar_rows<n, lead>(source, plan, target, first_row, end_row,
                         [&t](int kernel) { return t.cubic[kernel].weights; });
}

#if defined(__x86_64__) || defined(__i386__)

using namespace avx2;

constexpr char z = -128;  // a shuffle index that gives a zero byte: the high half of a sample

// Byte shuffles that spread a row's samples into 16-bit pairs of neighbouring taps of one
// channel, the same in both lanes. Two channels: rows 0 and 2 (1 and 3) of 8 bytes in a lane;
// the pairs of the first row, then those of the second. Three and four: a row of 16 bytes in a
// lane; the pairs of taps 0 and 1, then those of taps 2 and 3, the fourth channel's place zero
// for three.
alignas(32) const char pairs_2[2][32] = {
    {0, z, 2, z, 1, z, 3, z, 4, z, 6, z, 5, z, 7, z, 0, z, 2, z, 1, z, 3, z, 4, z, 6, z, 5, z, 7, z},
    {8, z, 10, z, 9, z, 11, z, 12, z, 14, z, 13, z, 15, z, 8, z, 10, z, 9, z, 11, z, 12, z, 14, z, 13, z, 15, z}};
alignas(32) const char pairs_3[2][32] = {
    {0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z, 0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z},
    {6, z, 9, z, 7, z, 10, z, 8, z, 11, z, z, z, z, z, 6, z, 9, z, 7, z, 10, z, 8, z, 11, z, z, z, z, z}};
alignas(32) const char pairs_4[2][32] = {
    {0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z, 0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z},
    {8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z, 8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z}};

// One channel: the 16 taps widened, rows 0 and 2 in the low lane and 1 and 3 in the high, as
// cubic_lanes holds the weights; the 8 partial sums of the products.
SWIVEL_AVX2 inline __m256i products_1(const std::uint8_t *s, std::ptrdiff_t stride, const cubic_lane_kernel &k) {
    __m128i taps16 = load_32(s);
    taps16 = _mm_insert_epi32(taps16, _mm_cvtsi128_si32(load_32(s + 2 * stride)), 1);
    taps16 = _mm_insert_epi32(taps16, _mm_cvtsi128_si32(load_32(s + stride)), 2);
    taps16 = _mm_insert_epi32(taps16, _mm_cvtsi128_si32(load_32(s + 3 * stride)), 3);
    return _mm256_madd_epi16(_mm256_cvtepu8_epi16(taps16), load_256(k.weights));
}

SWIVEL_AVX2 inline void interior_1(const std::uint8_t *s, std::ptrdiff_t stride, const cubic_lane_kernel &k,
                                   std::uint8_t *out) {
    __m128i sum = fold_lanes(products_1(s, stride, k));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    store_sums(sum, out, 1);
}

// Eight pixels of one channel at once: the partial sums of each folded by horizontal adds.
SWIVEL_AVX2 inline void interior_eight_1(const std::uint8_t *const (&s)[8], std::ptrdiff_t stride,
                                         const tables &t, const std::int32_t *kernels, std::uint8_t *out) {
    __m256i m[8];
    for (int i = 0; i < 8; ++i) {
        m[i] = products_1(s[i], stride, t.cubic_lanes[kernels[i]]);
    }
    const __m256i q0 = _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3]));
    const __m256i q1 = _mm256_hadd_epi32(_mm256_hadd_epi32(m[4], m[5]), _mm256_hadd_epi32(m[6], m[7]));
    const __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(q0, q1, 0x20),
                                          _mm256_permute2x128_si256(q0, q1, 0x31));
    const __m256i rounded = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << (coefficient_bits - 1))),
                                              coefficient_bits);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(words, words));
}

SWIVEL_AVX2 inline void interior_2(const std::uint8_t *s, std::ptrdiff_t stride, const cubic_lane_kernel &k,
                                   std::uint8_t *out) {
    const __m128i low = _mm_unpacklo_epi64(load_64(s), load_64(s + 2 * stride));
    const __m128i high = _mm_unpacklo_epi64(load_64(s + stride), load_64(s + 3 * stride));
    const __m256i rows = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    const __m256i w = load_256(k.weights);
    const __m256i first = _mm256_madd_epi16(_mm256_shuffle_epi8(rows, load_256(pairs_2[0])),
                                            _mm256_shuffle_epi32(w, _MM_SHUFFLE(1, 1, 0, 0)));
    const __m256i second = _mm256_madd_epi16(_mm256_shuffle_epi8(rows, load_256(pairs_2[1])),
                                             _mm256_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 2, 2)));
    // (c0 c1 c0 c1): the pairs (0 1) and (2 3) folded onto each other.
    __m128i sum = fold_lanes(_mm256_add_epi32(first, second));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    store_sums(sum, out, 2);
}

// Three and four channels: each row's 16 bytes from its first tap, which for three reach 4
// bytes past the taps: the caller makes sure they can be read.
template <int cn>
SWIVEL_AVX2 inline void interior_34(const std::uint8_t *s, std::ptrdiff_t stride, const cubic_lane_kernel &k,
                                    std::uint8_t *out) {
    const char (*patterns)[32] = cn == 4 ? pairs_4 : pairs_3;
    const __m256i p01 = load_256(patterns[0]), p23 = load_256(patterns[1]);
    const __m256i w = load_256(k.weights);
    const __m256i rows01 = _mm256_inserti128_si256(_mm256_castsi128_si256(load_128(s)), load_128(s + stride), 1);
    const __m256i rows23 =
        _mm256_inserti128_si256(_mm256_castsi128_si256(load_128(s + 2 * stride)), load_128(s + 3 * stride), 1);
    __m256i acc0 = _mm256_madd_epi16(_mm256_shuffle_epi8(rows01, p01), _mm256_shuffle_epi32(w, 0x00));
    __m256i acc1 = _mm256_madd_epi16(_mm256_shuffle_epi8(rows01, p23), _mm256_shuffle_epi32(w, 0x55));
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_shuffle_epi8(rows23, p01), _mm256_shuffle_epi32(w, 0xAA)));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_shuffle_epi8(rows23, p23), _mm256_shuffle_epi32(w, 0xFF)));
    store_sums(fold_lanes(_mm256_add_epi32(acc0, acc1)), out, cn);
}

// A pixel's sum from the taps at `s`, rows `stride` apart, the last of which ends no later
// than `end`: where the vector loads would pass it, from a copy of the taps.
template <int cn>
SWIVEL_AVX2 inline void interior(const std::uint8_t *s, std::ptrdiff_t stride, const std::uint8_t *end,
                                 const tables &t, int kernel, std::uint8_t *out) {
    const cubic_lane_kernel &k = t.cubic_lanes[kernel];
    if (cn == 1) {
        interior_1(s, stride, k, out);
    } else if (cn == 2) {
        interior_2(s, stride, k, out);
    } else if (cn == 4 || s + 3 * stride + window_room <= end) {
        interior_34<cn>(s, stride, k, out);
    } else {
        alignas(32) std::uint8_t window[n * n * cn + window_room] = {};
        for (int r = 0; r < n; ++r) {
            std::memcpy(window + r * n * cn, s + r * stride, n * cn);
        }
        interior_34<cn>(window, n * cn, t.cubic_lanes[kernel], out);
    }
}

// The end of the last row of `image`.
inline const std::uint8_t *end_of(const source_image &image) {
    return image.data + static_cast<std::ptrdiff_t>(image.height - 1) * image.row_stride +
           static_cast<std::ptrdiff_t>(image.width) * image.channels;
}

template <int cn>
struct cubic_eight {
    const warp_source &from;
    const warp_plan &plan;
    const tables &t;
    const std::uint8_t *image_end;
    const std::uint8_t *margined_end;

    // Eight pixels of one channel, all of whose taps the source holds, as one.
    SWIVEL_AVX2 bool all_eight(const eight_origins &eight, const source_image &holder, const int *px,
                               const int *py, std::uint8_t *pixel) const {
        if (cn != 1) {
            return false;
        }
        const std::uint8_t *s[8];
        for (int i = 0; i < 8; ++i) {
            s[i] = holder.data + static_cast<std::ptrdiff_t>(py[i]) * holder.row_stride + px[i];
        }
        interior_eight_1(s, holder.row_stride, t, eight.kernel, pixel);
        return true;
    }

    // Under a constant border.
    SWIVEL_AVX2 void constant(row_terms row, int first, int count, std::uint8_t *pixel) const {
        const source_image &source = from.image;
        const bool copies = t.cubic_zero_fraction_copies;
        const std::ptrdiff_t stride = source.row_stride;
        eight_origins eight;
        origins_of_eight<lead, n>(source, plan, row, first, eight);
        const unsigned all = (1u << count) - 1;
        if ((eight.outside & all) == all) {
            std::memcpy(pixel, from.fill_run, static_cast<std::size_t>(count) * cn);
            return;
        }
        if (count == 8 && eight.interior == 0xFF && all_eight(eight, source, eight.x, eight.y, pixel)) {
            return;
        }
        for (int i = 0; i < count; ++i, pixel += cn) {
            const tap_origin origin{eight.x[i], eight.y[i], eight.kernel[i]};
            const unsigned bit = 1u << i;
            if (eight.interior & bit) {
                const std::uint8_t *s = source.data + static_cast<std::ptrdiff_t>(origin.y) * stride +
                                        static_cast<std::ptrdiff_t>(origin.x) * cn;
                if (origin.kernel == 0 && copies) {
                    std::memcpy(pixel, s + lead * stride + lead * cn, cn);
                } else {
                    interior<cn>(s, stride, image_end, t, origin.kernel, pixel);
                }
            } else if (eight.outside & bit) {
                std::memcpy(pixel, from.border.fill, cn);
            } else if (origin.kernel == 0 && copies) {
                copy_pixel<cn, lead>(from, origin, pixel);
            } else {
                alignas(32) std::uint8_t window[n * n * cn + window_room] = {};
                constant_window<cn, n>(from, origin, window);
                interior<cn>(window, n * cn, window + sizeof window, t, origin.kernel, pixel);
            }
        }
    }

    // Under replicate and reflect: every tap reads the margined copy, where one holds it.
    SWIVEL_AVX2 void margined(row_terms row, int first, int count, std::uint8_t *pixel) const {
        const source_image &copy = from.margined;
        const bool copies = t.cubic_zero_fraction_copies;
        const std::ptrdiff_t stride = copy.row_stride;
        const border_mode mode = from.border.mode;
        eight_origins eight;
        origins_of_eight<lead, n>(from.image, plan, row, first, eight);
        int px[8], py[8];
        int missing = 0;
        for (int i = 0; i < count; ++i) {
            px[i] = place(from.x, mode, eight.x[i], n);
            py[i] = place(from.y, mode, eight.y[i], n);
            missing |= px[i] | py[i];
        }
        if (count == 8 && missing >= 0 && all_eight(eight, copy, px, py, pixel)) {
            return;
        }
        for (int i = 0; i < count; ++i, pixel += cn) {
            const int kernel = eight.kernel[i];
            if ((px[i] | py[i]) < 0) {
                alignas(32) std::uint8_t window[n * n * cn + window_room] = {};
                gather_window(from, tap_origin{eight.x[i], eight.y[i], kernel}, window, n);
                interior<cn>(window, n * cn, window + sizeof window, t, kernel, pixel);
                continue;
            }
            const std::uint8_t *s = copy.data + static_cast<std::ptrdiff_t>(py[i]) * stride +
                                    static_cast<std::ptrdiff_t>(px[i]) * cn;
            if (kernel == 0 && copies) {
                std::memcpy(pixel, s + lead * stride + lead * cn, cn);
            } else {
                interior<cn>(s, stride, margined_end, t, kernel, pixel);
            }
        }
    }

    SWIVEL_AVX2 void operator()(row_terms row, int first, int count, std::uint8_t *pixel) const {
        if (from.border.mode == border_mode::constant) {
            constant(row, first, count, pixel);
        } else {
            margined(row, first, count, pixel);
        }
    }
};

template <int cn>
SWIVEL_AVX2 void rows_avx2_of(const warp_source &source, const warp_plan &plan, const target_image &target,
                              int first_row, int end_row) {
    const cubic_eight<cn> eight{source, plan, coefficient_tables(), end_of(source.image), end_of(source.margined)};
    walk_tiles<cn>(plan, target, first_row, end_row, eight);
}

SWIVEL_AVX2 void rows_avx2(const warp_source &source, const warp_plan &plan, const target_image &target,
                           int first_row, int end_row) {
    switch (source.image.channels) {
        case 1: rows_avx2_of<1>(source, plan, target, first_row, end_row); break;
        case 2: rows_avx2_of<2>(source, plan, target, first_row, end_row); break;
        case 3: rows_avx2_of<3>(source, plan, target, first_row, end_row); break;
        default: rows_avx2_of<4>(source, plan, target, first_row, end_row); break;
    }
}

#endif

}  // namespace

void warp_rows_cubic(const warp_source &source, const warp_plan &plan, const target_image &target, int first_row,
                     int end_row, kernel_path path) {
#if defined(__x86_64__) || defined(__i386__)
    if (path == kernel_path::avx2) {
        rows_avx2(source, plan, target, first_row, end_row);
        return;
    }
#else
    (void)path;
#endif
    rows_scalar(source, plan, target, first_row, end_row);
}

}  // namespace rotation::warp::parts
