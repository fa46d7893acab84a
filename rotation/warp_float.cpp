// The warp of the types OpenCV's Lanczos computes in float: uint16, int16 and float32, operation for operation.
//
// Built with -ffp-contract=off (CMakeLists.txt). Float sums are not exact, so the order of
// every addition is OpenCV's (remapLanczos4 over its float table): for a pixel whose taps all
// lie inside, each channel's sum starts at 0 and adds, row by row, the row's 8 products added
// left to right; for any other pixel it starts at the fill and adds (sample - fill) * weight
// tap by tap, skipping the taps a constant border leaves outside. The vector path keeps that
// order in every lane of its sums: their lanes are the channels of two neighbouring pixels,
// or eight neighbouring pixels of a one-channel image, never taps (only products, each made
// alone, may have taps as lanes). 16-bit images are read from a float copy, converted once:
// their samples are exact in float, and OpenCV converts each one before it multiplies.
#include "rotation/warp_parts.h"

#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include "rotation/warp_parts_avx2.h"
#define SWIVEL_FLOAT_X86 1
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

// The largest float copy made: twice the bytes of its 16-bit image at least, held beside the
// image and the target for the warp's length, so a large image is read sample by sample
// instead, which costs time and no memory.
constexpr long long most_float_copy_bytes = 1LL << 28;

// The copy's rows: the image's converted with their margins, then every other row a copy of
// the one OpenCV's index map reads, or of the fill.
template <typename T>
void copy_rows_as_floats(warp_source &s) {
    const source_image &image = s.image;
    const int cn = image.channels;
    const int copy_width = s.x.end - s.x.low;
    const int copy_height = s.y.end - s.y.low;
    const std::ptrdiff_t row_samples = static_cast<std::ptrdiff_t>(copy_width) * cn;
    const std::ptrdiff_t stride = row_samples * static_cast<std::ptrdiff_t>(sizeof(float));
    if (static_cast<long long>(stride) * copy_height > most_float_copy_bytes) {
        return;
    }
    s.storage.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(copy_height) + 4 * sizeof(float));
    float *copy = reinterpret_cast<float *>(s.storage.data());
    const border_mode mode = s.border.mode;
    const int left = -s.x.low;
    std::vector<int> columns(static_cast<std::size_t>(copy_width));
    for (int i = 0; i < copy_width; ++i) {
        columns[static_cast<std::size_t>(i)] = border_index(s.x.low + i, image.width, mode);
    }
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t *from = image.data + static_cast<std::ptrdiff_t>(y) * image.row_stride;
        float *to = copy + static_cast<std::ptrdiff_t>(y - s.y.low) * row_samples;
        const std::ptrdiff_t samples = static_cast<std::ptrdiff_t>(image.width) * cn;
        float *middle = to + static_cast<std::ptrdiff_t>(left) * cn;
        for (std::ptrdiff_t n = 0; n < samples; ++n) {
            middle[n] = sample_at<T>(from, n);
        }
        for (int i = 0; i < copy_width; ++i) {
            if (i == left) {
                i += image.width - 1;
                continue;
            }
            const int c = columns[static_cast<std::size_t>(i)];
            for (int k = 0; k < cn; ++k) {
                to[static_cast<std::ptrdiff_t>(i) * cn + k] =
                    c < 0 ? s.border.fill_sample[k] : sample_at<T>(from, static_cast<std::ptrdiff_t>(c) * cn + k);
            }
        }
    }
    for (int j = 0; j < copy_height; ++j) {
        const int y = s.y.low + j;
        if (y >= 0 && y < image.height) continue;
        float *to = copy + static_cast<std::ptrdiff_t>(j) * row_samples;
        const int from = border_index(y, image.height, mode);
        if (from < 0) {
            for (std::ptrdiff_t n = 0; n < row_samples; ++n) {
                to[n] = s.border.fill_sample[n % cn];
            }
        } else {
            std::memcpy(to, copy + static_cast<std::ptrdiff_t>(from - s.y.low) * row_samples,
                        static_cast<std::size_t>(stride));
        }
    }
    s.margined = source_image{s.storage.data(), copy_width, copy_height, cn, stride, sample_type::f32};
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
template <typename S, typename T, int cn, bool more>
SWIVEL_AVX2 void interior_lanes(const source_image &source, tap_origin origin, const float (*w)[taps],
                                std::uint8_t *out) {
    constexpr std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(S));
    const std::uint8_t *row = source.data + static_cast<std::ptrdiff_t>(origin.y) * source.row_stride +
                              static_cast<std::ptrdiff_t>(origin.x) * pixel;
    __m128 sum = _mm_setzero_ps();
    if constexpr (cn >= 3 && sizeof(S) == 2) {
        const __m256i pairs[taps / 2] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                                         _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
        for (int r = 0; r < taps; ++r, row += source.row_stride) {
            const __m256 weights = _mm256_loadu_ps(w[r]);
            __m128 line = _mm_setzero_ps();
            for (int c = 0; c < taps; c += 2) {
                const __m256 products =
                    _mm256_mul_ps(pair_lanes<S, cn>(row, c), _mm256_permutevar8x32_ps(weights, pairs[c / 2]));
                const __m128 first = _mm256_castps256_ps128(products);
                line = c == 0 ? first : _mm_add_ps(line, first);
                line = _mm_add_ps(line, _mm256_extractf128_ps(products, 1));
            }
            sum = _mm_add_ps(sum, line);
        }
    } else {
        for (int r = 0; r < taps; ++r, row += source.row_stride) {
            __m128 line = _mm_mul_ps(pixel_lanes<S, cn, more>(row), _mm_broadcast_ss(&w[r][0]));
            for (int c = 1; c < taps; ++c) {
                line = _mm_add_ps(line,
                                  _mm_mul_ps(pixel_lanes<S, cn, more>(row + c * pixel), _mm_broadcast_ss(&w[r][c])));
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

// Four floats at `a` in lanes 0 to 3 and four at `b` in lanes 4 to 7.
SWIVEL_AVX2 inline __m256 two_fours(const void *a, const void *b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(static_cast<const float *>(a))),
                                _mm_loadu_ps(static_cast<const float *>(b)), 1);
}

// Two interior pixels at once, read as floats from `a` and `b`: the first's channels in lanes
// 0 to 3, the second's in lanes 4 to 7, each lane adding what the scalar path adds for its
// channel, in the same order. Each tap's weight is spread over its pixel's lanes by one
// in-lane shuffle of the two kernels' rows, read side by side.
template <int cn>
SWIVEL_AVX2 inline __m256 interior_pair(const std::uint8_t *a, const std::uint8_t *b, std::ptrdiff_t stride,
                                        const float (*wa)[taps], const float (*wb)[taps]) {
    constexpr std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(float));
    __m256 sum = _mm256_setzero_ps();
    for (int r = 0; r < taps; ++r, a += stride, b += stride) {
        const __m256 low = two_fours(wa[r], wb[r]);
        const __m256 high = two_fours(wa[r] + 4, wb[r] + 4);
        __m256 line = _mm256_mul_ps(two_fours(a, b), _mm256_permute_ps(low, 0x00));
        line = _mm256_add_ps(line, _mm256_mul_ps(two_fours(a + pixel, b + pixel), _mm256_permute_ps(low, 0x55)));
        line = _mm256_add_ps(line, _mm256_mul_ps(two_fours(a + 2 * pixel, b + 2 * pixel), _mm256_permute_ps(low, 0xAA)));
        line = _mm256_add_ps(line, _mm256_mul_ps(two_fours(a + 3 * pixel, b + 3 * pixel), _mm256_permute_ps(low, 0xFF)));
        line = _mm256_add_ps(line, _mm256_mul_ps(two_fours(a + 4 * pixel, b + 4 * pixel), _mm256_permute_ps(high, 0x00)));
        line = _mm256_add_ps(line, _mm256_mul_ps(two_fours(a + 5 * pixel, b + 5 * pixel), _mm256_permute_ps(high, 0x55)));
        line = _mm256_add_ps(line, _mm256_mul_ps(two_fours(a + 6 * pixel, b + 6 * pixel), _mm256_permute_ps(high, 0xAA)));
        line = _mm256_add_ps(line, _mm256_mul_ps(two_fours(a + 7 * pixel, b + 7 * pixel), _mm256_permute_ps(high, 0xFF)));
        sum = _mm256_add_ps(sum, line);
    }
    return sum;
}

// Two pixels whose taps leave the image, read from the margined float copy at `a` and `b`,
// in OpenCV's order for such a pixel: the fill, then (sample - fill) * weight tap by tap. The
// copy holds every tap as the index maps read it; under a constant border its margins hold
// the fill, whose taps add a zero, which changes no sum that a 16-bit sample rounds from.
template <int cn>
SWIVEL_AVX2 inline __m256 edge_pair(const std::uint8_t *a, const std::uint8_t *b, std::ptrdiff_t stride,
                                    const float (*wa)[taps], const float (*wb)[taps], __m256 fill) {
    constexpr std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(float));
    __m256 sum = fill;
    for (int r = 0; r < taps; ++r, a += stride, b += stride) {
        const __m256 halves[2] = {two_fours(wa[r], wb[r]), two_fours(wa[r] + 4, wb[r] + 4)};
        for (int c = 0; c < taps; ++c) {
            const __m256 half = halves[c / 4];
            const __m256 weight = c % 4 == 0   ? _mm256_permute_ps(half, 0x00)
                                  : c % 4 == 1 ? _mm256_permute_ps(half, 0x55)
                                  : c % 4 == 2 ? _mm256_permute_ps(half, 0xAA)
                                               : _mm256_permute_ps(half, 0xFF);
            const __m256 taken = _mm256_sub_ps(two_fours(a + c * pixel, b + c * pixel), fill);
            sum = _mm256_add_ps(sum, _mm256_mul_ps(taken, weight));
        }
    }
    return sum;
}

// Lanes 0 to cn - 1 of `sums` as the first pixel's samples, lanes 4 to 3 + cn as the next one's.
template <typename T, int cn>
SWIVEL_AVX2 inline void store_pair(__m256 sums, std::uint8_t *out) {
    constexpr std::size_t bytes = cn * sizeof(T);
    if constexpr (sizeof(T) == 4) {
        if constexpr (cn == 4) {
            _mm256_storeu_ps(reinterpret_cast<float *>(out), sums);
        } else {
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, sums);
            std::memcpy(out, lanes, bytes);
            std::memcpy(out + bytes, lanes + 4, bytes);
        }
    } else {
        // cvtps2dq rounds as cvRound does (to nearest, ties to even, INT_MIN past int's
        // range), and the packs saturate as saturate_cast does.
        const __m256i whole = _mm256_cvtps_epi32(sums);
        const __m256i packed = std::is_same<T, std::int16_t>::value ? _mm256_packs_epi32(whole, whole)
                                                                    : _mm256_packus_epi32(whole, whole);
        const std::uint64_t first = static_cast<std::uint64_t>(_mm256_extract_epi64(packed, 0));
        const std::uint64_t second = static_cast<std::uint64_t>(_mm256_extract_epi64(packed, 2));
        std::memcpy(out, &first, bytes);
        std::memcpy(out + bytes, &second, bytes);
    }
}

// A pixel from the copy in the edge order, one pixel's channels in the lanes.
template <int cn>
SWIVEL_AVX2 inline __m128 edge_single(const std::uint8_t *a, std::ptrdiff_t stride, const float (*w)[taps],
                                      __m128 fill) {
    constexpr std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(float));
    __m128 sum = fill;
    for (int r = 0; r < taps; ++r, a += stride) {
        for (int c = 0; c < taps; ++c) {
            const __m128 taken = _mm_sub_ps(_mm_loadu_ps(reinterpret_cast<const float *>(a + c * pixel)), fill);
            sum = _mm_add_ps(sum, _mm_mul_ps(taken, _mm_broadcast_ss(&w[r][c])));
        }
    }
    return sum;
}

template <typename T, int cn>
SWIVEL_AVX2 inline void store_lanes(__m128 sum, std::uint8_t *out) {
    alignas(16) float sums[4];
    _mm_store_ps(sums, sum);
    for (int k = 0; k < cn; ++k) {
        store<T>(out, k, sums[k]);
    }
}

// Eight neighbouring interior pixels of a one-channel image, read as floats from `at[i]` with
// their kernels `w[i]`. A row's eight products of each pixel are made at once, lanes being
// taps (each product is what the scalar path makes); transposed, each vector holds one tap of
// the eight pixels, and the sums add taps in the scalar path's order, lanes being pixels.
SWIVEL_AVX2 inline __m256 interior_eight(const std::uint8_t *const (&at)[8], std::ptrdiff_t stride,
                                         const float (*const (&w)[8])[taps]) {
    __m256 sum = _mm256_setzero_ps();
    for (int r = 0; r < taps; ++r) {
        __m256 p[8];
        for (int i = 0; i < 8; ++i) {
            p[i] = _mm256_mul_ps(_mm256_loadu_ps(reinterpret_cast<const float *>(at[i] + r * stride)),
                                 _mm256_load_ps(w[i][r]));
        }
        const __m256 t0 = _mm256_unpacklo_ps(p[0], p[1]), t1 = _mm256_unpackhi_ps(p[0], p[1]);
        const __m256 t2 = _mm256_unpacklo_ps(p[2], p[3]), t3 = _mm256_unpackhi_ps(p[2], p[3]);
        const __m256 t4 = _mm256_unpacklo_ps(p[4], p[5]), t5 = _mm256_unpackhi_ps(p[4], p[5]);
        const __m256 t6 = _mm256_unpacklo_ps(p[6], p[7]), t7 = _mm256_unpackhi_ps(p[6], p[7]);
        // Taps (0 4), (1 5), (2 6), (3 7) of pixels 0-3 and of pixels 4-7.
        const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        __m256 line = _mm256_permute2f128_ps(s0, s4, 0x20);
        line = _mm256_add_ps(line, _mm256_permute2f128_ps(s1, s5, 0x20));
        line = _mm256_add_ps(line, _mm256_permute2f128_ps(s2, s6, 0x20));
        line = _mm256_add_ps(line, _mm256_permute2f128_ps(s3, s7, 0x20));
        line = _mm256_add_ps(line, _mm256_permute2f128_ps(s0, s4, 0x31));
        line = _mm256_add_ps(line, _mm256_permute2f128_ps(s1, s5, 0x31));
        line = _mm256_add_ps(line, _mm256_permute2f128_ps(s2, s6, 0x31));
        line = _mm256_add_ps(line, _mm256_permute2f128_ps(s3, s7, 0x31));
        sum = _mm256_add_ps(sum, line);
    }
    return sum;
}

// Eight one-channel samples, one a lane.
template <typename T>
SWIVEL_AVX2 inline void store_eight(__m256 sums, std::uint8_t *out) {
    if constexpr (sizeof(T) == 4) {
        _mm256_storeu_ps(reinterpret_cast<float *>(out), sums);
    } else {
        const __m256i whole = _mm256_cvtps_epi32(sums);
        const __m128i low = _mm256_castsi256_si128(whole), high = _mm256_extracti128_si256(whole, 1);
        const __m128i packed = std::is_same<T, std::int16_t>::value ? _mm_packs_epi32(low, high)
                                                                    : _mm_packus_epi32(low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), packed);
    }
}

// What one pixel's taps read: all inside the image, none (under a constant border), or some
// past its edge.
enum class reach : std::uint8_t { interior, outside, edge };

// A row's pixels, eight or two neighbours at a time where they take the same sum. Interior
// pixels read floats: a float32 image itself, or the float copy of a 16-bit one; without a
// copy (one too large) a 16-bit image is read sample by sample, a pixel at a time.
template <typename T, int cn>
SWIVEL_AVX2 void rows_avx2(const warp_source &from, const warp_plan &plan, const target_image &target,
                           int first_row, int end_row) {
    const source_image &source = from.image;
    const tables &t = coefficient_tables();
    const border_mode mode = from.border.mode;
    const bool constant = mode == border_mode::constant;
    const bool copied = from.margined.data != source.data;
    const bool floats = copied || sizeof(T) == 4;
    const source_image &read = copied ? from.margined : source;
    const int low_x = copied ? from.x.low : 0, low_y = copied ? from.y.low : 0;
    constexpr std::ptrdiff_t pixel = cn * static_cast<std::ptrdiff_t>(sizeof(T));
    constexpr std::ptrdiff_t read_pixel = cn * static_cast<std::ptrdiff_t>(sizeof(float));
    const std::ptrdiff_t stride = read.row_stride;
    const __m128 fill = _mm_loadu_ps(from.border.fill_sample);
    const __m256 fill_pair = _mm256_insertf128_ps(_mm256_castps128_ps256(fill), fill, 1);
    // Where an interior pixel's taps start in `read`; for a float32 image, whether the read
    // of four floats at its last tap would pass the image's end: in its last row, the pixels
    // that the read's 4 - cn further floats would reach must exist.
    auto interior_at = [&](tap_origin o) {
        return read.data + static_cast<std::ptrdiff_t>(o.y - low_y) * stride +
               static_cast<std::ptrdiff_t>(o.x - low_x) * read_pixel;
    };
    constexpr int further = (4 - cn + cn - 1) / cn;
    auto reads_past = [&](tap_origin o) {
        return !copied && o.y + taps == source.height && o.x + taps + further > source.width;
    };
    // Where an edge pixel's taps start in the copy, or null where the copy does not hold them.
    auto edge_at = [&](tap_origin o) -> const std::uint8_t * {
        if (!copied) return nullptr;
        const int px = place(from.x, mode, o.x);
        const int py = place(from.y, mode, o.y);
        if ((px | py) < 0) return nullptr;
        return read.data + static_cast<std::ptrdiff_t>(py) * stride + static_cast<std::ptrdiff_t>(px) * read_pixel;
    };
    const int width = target.width;
    std::vector<tap_origin> origins(static_cast<std::size_t>(width));
    std::vector<reach> reaches(static_cast<std::size_t>(width) + 8, reach::edge);
    for (int y = first_row; y < end_row; ++y) {
        const row_terms row = terms_of_row(plan, y);
        for (int first = 0; first < width; first += 8) {
            avx2::eight_origins eight;
            avx2::origins_of_eight<3, taps>(source, plan, row, first, eight);
            const int count = width - first < 8 ? width - first : 8;
            for (int i = 0; i < count; ++i) {
                tap_origin &kept = origins[static_cast<std::size_t>(first + i)];
                kept.x = eight.x[i], kept.y = eight.y[i], kept.kernel = eight.kernel[i];
                reaches[static_cast<std::size_t>(first + i)] =
                    (eight.interior >> i) & 1 ? reach::interior
                                              : (constant && (eight.outside >> i) & 1 ? reach::outside : reach::edge);
            }
        }
        std::uint8_t *out = target.data + static_cast<std::ptrdiff_t>(y) * target.row_stride;
        for (int x = 0; x < width;) {
            const tap_origin origin = origins[static_cast<std::size_t>(x)];
            const reach here = reaches[static_cast<std::size_t>(x)];
            const float(*w)[taps] = t.float_kernels[origin.kernel].weights;
            if constexpr (cn == 1) {
                if (here == reach::interior && floats && x + 8 <= width) {
                    bool all = true;
                    for (int i = 1; i < 8; ++i) all = all && reaches[static_cast<std::size_t>(x + i)] == reach::interior;
                    if (all) {
                        const std::uint8_t *at[8];
                        const float(*ws[8])[taps];
                        for (int i = 0; i < 8; ++i) {
                            const tap_origin o = origins[static_cast<std::size_t>(x + i)];
                            at[i] = interior_at(o);
                            ws[i] = t.float_kernels[o.kernel].weights;
                        }
                        store_eight<T>(interior_eight(at, stride, ws), out);
                        x += 8, out += 8 * pixel;
                        continue;
                    }
                }
            }
            const tap_origin next = x + 1 < width ? origins[static_cast<std::size_t>(x + 1)] : origin;
            const bool pair = x + 1 < width && reaches[static_cast<std::size_t>(x + 1)] == here;
            if (here == reach::interior) {
                if (floats && pair && !reads_past(origin) && !reads_past(next)) {
                    const float(*w2)[taps] = t.float_kernels[next.kernel].weights;
                    store_pair<T, cn>(interior_pair<cn>(interior_at(origin), interior_at(next), stride, w, w2), out);
                    x += 2, out += 2 * pixel;
                } else {
                    if (!floats) {
                        interior_lanes<T, T, cn, true>(source, origin, w, out);
                    } else if (reads_past(origin)) {
                        interior_lanes<float, T, cn, false>(source, origin, w, out);
                    } else {
                        const source_image at{interior_at(origin), taps, taps, cn, stride, sample_type::f32};
                        interior_lanes<float, T, cn, true>(at, tap_origin{0, 0, origin.kernel}, w, out);
                    }
                    x += 1, out += pixel;
                }
            } else if (here == reach::outside) {
                fill_pixel<T>(from, out);
                x += 1, out += pixel;
            } else {
                const std::uint8_t *a = edge_at(origin);
                const std::uint8_t *b = pair && a ? edge_at(next) : nullptr;
                if (b) {
                    const float(*w2)[taps] = t.float_kernels[next.kernel].weights;
                    store_pair<T, cn>(edge_pair<cn>(a, b, stride, w, w2, fill_pair), out);
                    x += 2, out += 2 * pixel;
                } else {
                    if (a) {
                        store_lanes<T, cn>(edge_single<cn>(a, stride, w, fill), out);
                    } else {
                        edge_lanes<T, cn>(from, origin, w, out);
                    }
                    x += 1, out += pixel;
                }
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

void copy_as_floats(warp_source &source) {
    if (source.image.type == sample_type::u16) {
        copy_rows_as_floats<std::uint16_t>(source);
    } else if (source.image.type == sample_type::s16) {
        copy_rows_as_floats<std::int16_t>(source);
    }
}

void warp_rows_float(const warp_source &source, const warp_plan &plan, const target_image &target,
                     int first_row, int end_row, kernel_path path) {
    switch (source.image.type) {
        case sample_type::u16: rows_of<std::uint16_t>(source, plan, target, first_row, end_row, path); break;
        case sample_type::s16: rows_of<std::int16_t>(source, plan, target, first_row, end_row, path); break;
        default: rows_of<float>(source, plan, target, first_row, end_row, path); break;
    }
}

}  // namespace rotation::warp::parts
