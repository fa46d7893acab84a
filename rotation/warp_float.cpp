// The warp of the types OpenCV's Lanczos computes in float: uint16, int16 and float32, operation for operation.
//
// Built with -ffp-contract=off (CMakeLists.txt). Float sums are not exact, so the order of
// every addition is OpenCV's (remapLanczos4 over its float table): for a pixel whose taps all
// lie inside, each channel's sum starts at 0 and adds, row by row, the row's 8 products added
// left to right; for any other pixel it starts at the fill and adds (sample - fill) * weight
// tap by tap, skipping the taps a constant border leaves outside. The vector path keeps that
// order in every lane: its lanes are channels, never taps.
#include "rotation/warp_parts.h"

#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SWIVEL_FLOAT_X86 1
#define SWIVEL_AVX2 __attribute__((target("avx2")))
#endif

namespace rotation::warp::parts {

namespace {

template <typename T>
inline float sample_at(const std::uint8_t *row, std::ptrdiff_t index) {
    T value;
    std::memcpy(&value, row + index * static_cast<std::ptrdiff_t>(sizeof(T)), sizeof(T));
    return static_cast<float>(value);
}

// OpenCV's saturate_cast from float: cvRound (to nearest, ties to even, INT_MIN past int's
// range) then clamped, for the integer types; the float itself for float32.
template <typename T>
inline T from_float(float sum);

template <>
inline std::uint16_t from_float<std::uint16_t>(float sum) {
    const std::int32_t value = round_to_int(static_cast<double>(sum));
    return static_cast<std::uint16_t>(value < 0 ? 0 : (value > 65535 ? 65535 : value));
}

template <>
inline std::int16_t from_float<std::int16_t>(float sum) {
    return static_cast<std::int16_t>(saturate_int16(round_to_int(static_cast<double>(sum))));
}

template <>
inline float from_float<float>(float sum) {
    return sum;
}

template <typename T>
inline void store(std::uint8_t *out, int k, float sum) {
    const T value = from_float<T>(sum);
    std::memcpy(out + k * static_cast<int>(sizeof(T)), &value, sizeof(T));
}

template <typename T>
void interior_pixel(const source_image &source, tap_origin origin, const float (*w)[taps], std::uint8_t *out) {
    const int cn = source.channels;
    const std::uint8_t *first = source.data + static_cast<std::ptrdiff_t>(origin.y) * source.row_stride;
    for (int k = 0; k < cn; ++k) {
        float sum = 0;
        const std::uint8_t *row = first;
        for (int r = 0; r < taps; ++r, row += source.row_stride) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(origin.x) * cn + k;
            float line = sample_at<T>(row, at) * w[r][0];
            for (int c = 1; c < taps; ++c) {
                line = line + sample_at<T>(row, at + c * cn) * w[r][c];
            }
            sum = sum + line;
        }
        store<T>(out, k, sum);
    }
}

template <typename T>
void edge_pixel(const warp_source &from, tap_origin origin, const float (*w)[taps], std::uint8_t *out) {
    const source_image &source = from.image;
    const int cn = source.channels;
    const border_mode mode = from.border.mode;
    int columns[taps], rows[taps];
    for (int i = 0; i < taps; ++i) {
        columns[i] = border_index(origin.x + i, source.width, mode);
        rows[i] = border_index(origin.y + i, source.height, mode);
    }
    for (int k = 0; k < cn; ++k) {
        const float fill = from.border.fill_sample[k];
        float sum = fill;
        for (int r = 0; r < taps; ++r) {
            if (rows[r] < 0) {
                continue;
            }
            const std::uint8_t *row = source.data + static_cast<std::ptrdiff_t>(rows[r]) * source.row_stride;
            for (int c = 0; c < taps; ++c) {
                if (columns[c] >= 0) {
                    sum = sum + (sample_at<T>(row, static_cast<std::ptrdiff_t>(columns[c]) * cn + k) - fill) * w[r][c];
                }
            }
        }
        store<T>(out, k, sum);
    }
}

template <typename T>
void fill_pixel(const warp_source &from, std::uint8_t *out) {
    for (int k = 0; k < from.image.channels; ++k) {
        const T value = static_cast<T>(from.border.fill_sample[k]);
        std::memcpy(out + k * static_cast<int>(sizeof(T)), &value, sizeof(T));
    }
}

#ifdef SWIVEL_FLOAT_X86
// The cn samples of a pixel as floats in lanes 0 to cn - 1, the others 0; reads those samples
// alone, so that the image's last pixel is read as safely as any. With `more`, a pixel that
// another sample of the image follows: three floats are read with the next as a fourth,
// which lands in the lane no channel takes.
template <typename T, int cn, bool more = false>
SWIVEL_AVX2 inline __m128 pixel_lanes(const std::uint8_t *at) {
    if constexpr (sizeof(T) == 4) {
        const float *p = reinterpret_cast<const float *>(at);
        if constexpr (cn == 4 || (cn == 3 && more)) return _mm_loadu_ps(p);
        if constexpr (cn == 3) return _mm_maskload_ps(p, _mm_setr_epi32(-1, -1, -1, 0));
        if constexpr (cn == 2) return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)));
        std::int32_t bits;
        std::memcpy(&bits, at, 4);
        return _mm_castsi128_ps(_mm_cvtsi32_si128(bits));
    } else {
        __m128i words;
        if constexpr (cn == 4) {
            words = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
        } else {
            std::uint32_t low = 0;
            std::uint16_t high = 0;
            std::memcpy(&low, at, cn >= 2 ? 4 : 2);
            if constexpr (cn == 3) std::memcpy(&high, at + 4, 2);
            words = _mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int>(low)), high, 2);
        }
        const __m128i wide =
            std::is_same<T, std::int16_t>::value ? _mm_cvtepi16_epi32(words) : _mm_cvtepu16_epi32(words);
        return _mm_cvtepi32_ps(wide);
    }
}

// Taps c and c + 1 (c even) of a 16-bit row as floats: tap c's cn samples in lanes 0 to cn - 1, tap
// c + 1's in lanes 4 to 3 + cn, the rest anything. Reads no sample past tap c + 1's, so that
// the image's last pixel is read as safely as any.
template <typename T, int cn>
SWIVEL_AVX2 inline __m256 pair_lanes(const std::uint8_t *row, int c) {
    static_assert(cn >= 3 && sizeof(T) == 2, "pairs of taps are read for three and four 16-bit channels");
    constexpr std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(T));
    const std::uint8_t *at = row + c * pixel;
    const bool is_signed = std::is_same<T, std::int16_t>::value;
    if constexpr (cn == 4) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        return _mm256_cvtepi32_ps(is_signed ? _mm256_cvtepi16_epi32(words) : _mm256_cvtepu16_epi32(words));
    } else {
        // Three channels: the second tap's samples move from lanes 3 to 5 up to 4 to 6. The
        // last pair ends the taps: its 16 bytes are read from 4 before, and the lanes taken
        // two words further on.
        const bool last = c >= taps - 2;
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last ? at - 4 : at));
        const __m256i wide = is_signed ? _mm256_cvtepi16_epi32(words) : _mm256_cvtepu16_epi32(words);
        const __m256i order = last ? _mm256_setr_epi32(2, 3, 4, 4, 5, 6, 7, 7) : _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
        return _mm256_cvtepi32_ps(_mm256_permutevar8x32_epi32(wide, order));
    }
}

// An interior pixel with its channels in the lanes of one vector: each lane adds exactly what
// the scalar path adds for its channel, in the same order. Three and four channels of 16 bits
// take two taps a vector, whose products are then added one tap after the other: their
// widening is the costly part, done once for two taps. Floats need none, and their pairs'
// shuffles would cost more than the loads they save.
template <typename T, int cn, bool more>
SWIVEL_AVX2 void interior_lanes(const source_image &source, tap_origin origin, const float (*w)[taps],
                                std::uint8_t *out) {
    constexpr std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(T));
    const std::uint8_t *row = source.data + static_cast<std::ptrdiff_t>(origin.y) * source.row_stride +
                              static_cast<std::ptrdiff_t>(origin.x) * pixel;
    __m128 sum = _mm_setzero_ps();
    if constexpr (cn >= 3 && sizeof(T) == 2) {
        const __m256i pairs[taps / 2] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                                         _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
        for (int r = 0; r < taps; ++r, row += source.row_stride) {
            const __m256 weights = _mm256_loadu_ps(w[r]);
            __m128 line = _mm_setzero_ps();
            for (int c = 0; c < taps; c += 2) {
                const __m256 products =
                    _mm256_mul_ps(pair_lanes<T, cn>(row, c), _mm256_permutevar8x32_ps(weights, pairs[c / 2]));
                const __m128 first = _mm256_castps256_ps128(products);
                line = c == 0 ? first : _mm_add_ps(line, first);
                line = _mm_add_ps(line, _mm256_extractf128_ps(products, 1));
            }
            sum = _mm_add_ps(sum, line);
        }
    } else {
        for (int r = 0; r < taps; ++r, row += source.row_stride) {
            __m128 line = _mm_mul_ps(pixel_lanes<T, cn, more>(row), _mm_broadcast_ss(&w[r][0]));
            for (int c = 1; c < taps; ++c) {
                line = _mm_add_ps(line,
                                  _mm_mul_ps(pixel_lanes<T, cn, more>(row + c * pixel), _mm_broadcast_ss(&w[r][c])));
            }
            sum = _mm_add_ps(sum, line);
        }
    }
    alignas(16) float sums[4];
    _mm_store_ps(sums, sum);
    for (int k = 0; k < cn; ++k) {
        store<T>(out, k, sums[k]);
    }
}

// A pixel whose taps leave the image, its channels in the lanes as above: the fill, then each
// tap's (sample - fill) * weight in the scalar path's order.
template <typename T, int cn>
SWIVEL_AVX2 void edge_lanes(const warp_source &from, tap_origin origin, const float (*w)[taps], std::uint8_t *out) {
    const source_image &source = from.image;
    const border_mode mode = from.border.mode;
    constexpr std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(T));
    int columns[taps];
    for (int c = 0; c < taps; ++c) {
        columns[c] = border_index(origin.x + c, source.width, mode);
    }
    const __m128 fill = _mm_loadu_ps(from.border.fill_sample);
    __m128 sum = fill;
    for (int r = 0; r < taps; ++r) {
        const int y = border_index(origin.y + r, source.height, mode);
        if (y < 0) {
            continue;
        }
        const std::uint8_t *row = source.data + static_cast<std::ptrdiff_t>(y) * source.row_stride;
        for (int c = 0; c < taps; ++c) {
            if (columns[c] >= 0) {
                const __m128 taken = _mm_sub_ps(pixel_lanes<T, cn>(row + columns[c] * pixel), fill);
                sum = _mm_add_ps(sum, _mm_mul_ps(taken, _mm_broadcast_ss(&w[r][c])));
            }
        }
    }
    alignas(16) float sums[4];
    _mm_store_ps(sums, sum);
    for (int k = 0; k < cn; ++k) {
        store<T>(out, k, sums[k]);
    }
}

template <typename T, int cn>
SWIVEL_AVX2 void rows_avx2(const warp_source &from, const warp_plan &plan, const target_image &target,
                           int first_row, int end_row) {
    const source_image &source = from.image;
    const tables &t = coefficient_tables();
    const bool constant = from.border.mode == border_mode::constant;
    constexpr std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(T));
    for (int y = first_row; y < end_row; ++y) {
        const row_terms row = terms_of_row(plan, y);
        std::uint8_t *out = target.data + static_cast<std::ptrdiff_t>(y) * target.row_stride;
        for (int x = 0; x < target.width; ++x, out += pixel) {
            const tap_origin origin = origin_of(plan, row, x);
            const float(*w)[taps] = t.float_kernels[origin.kernel].weights;
            if (is_interior(source, origin)) {
                // Only the taps of the image's last pixel have no sample after them: the
                // rows are forward and each holds its pixels in order.
                if (origin.x + taps == source.width && origin.y + taps == source.height) {
                    interior_lanes<T, cn, false>(source, origin, w, out);
                } else {
                    interior_lanes<T, cn, true>(source, origin, w, out);
                }
            } else if (constant && is_outside(source, origin)) {
                fill_pixel<T>(from, out);
            } else {
                edge_lanes<T, cn>(from, origin, w, out);
            }
        }
    }
}

template <typename T>
SWIVEL_AVX2 void rows_avx2_of(const warp_source &from, const warp_plan &plan, const target_image &target,
                              int first_row, int end_row) {
    switch (from.image.channels) {
        case 1: rows_avx2<T, 1>(from, plan, target, first_row, end_row); break;
        case 2: rows_avx2<T, 2>(from, plan, target, first_row, end_row); break;
        case 3: rows_avx2<T, 3>(from, plan, target, first_row, end_row); break;
        default: rows_avx2<T, 4>(from, plan, target, first_row, end_row); break;
    }
}
#endif

template <typename T>
void rows_scalar(const warp_source &from, const warp_plan &plan, const target_image &target, int first_row,
                 int end_row) {
    const source_image &source = from.image;
    const tables &t = coefficient_tables();
    const int cn = source.channels;
    const bool constant = from.border.mode == border_mode::constant;
    const std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(T));
    for (int y = first_row; y < end_row; ++y) {
        const row_terms row = terms_of_row(plan, y);
        std::uint8_t *out = target.data + static_cast<std::ptrdiff_t>(y) * target.row_stride;
        for (int x = 0; x < target.width; ++x, out += pixel) {
            const tap_origin origin = origin_of(plan, row, x);
            const float(*w)[taps] = t.float_kernels[origin.kernel].weights;
            if (is_interior(source, origin)) {
                interior_pixel<T>(source, origin, w, out);
            } else if (constant && is_outside(source, origin)) {
                fill_pixel<T>(from, out);
            } else {
                edge_pixel<T>(from, origin, w, out);
            }
        }
    }
}

template <typename T>
void rows_of(const warp_source &from, const warp_plan &plan, const target_image &target, int first_row,
             int end_row, kernel_path path) {
#ifdef SWIVEL_FLOAT_X86
    if (path == kernel_path::avx2) {
        rows_avx2_of<T>(from, plan, target, first_row, end_row);
        return;
    }
#else
    (void)path;
#endif
    rows_scalar<T>(from, plan, target, first_row, end_row);
}

}  // namespace

void warp_rows_float(const warp_source &source, const warp_plan &plan, const target_image &target,
                     int first_row, int end_row, kernel_path path) {
    switch (source.image.type) {
        case sample_type::u16: rows_of<std::uint16_t>(source, plan, target, first_row, end_row, path); break;
        case sample_type::s16: rows_of<std::int16_t>(source, plan, target, first_row, end_row, path); break;
        default: rows_of<float>(source, plan, target, first_row, end_row, path); break;
    }
}

}  // namespace rotation::warp::parts
