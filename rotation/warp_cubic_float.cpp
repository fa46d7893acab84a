// OpenCV 5's bicubic warp of 8-bit images: float coordinates and weights made for each pixel, on the scalar and the AVX2 path.
//
// Built with -ffp-contract=off (CMakeLists.txt): every fused multiply-add here is written as
// one, where OpenCV's vector code has one, and nothing else is fused. OpenCV 5 turns the
// inverse matrix into floats, makes each pixel's source position in float (row term plus
// column term, unfused), clamps it to [-max(side, 16), 2 max(side, 16)], floors it, and makes
// the 4 weights of each axis from the fraction a (A = -0.75):
//
//     w0 = A (a (1 - a)^2)    w3 = A (a^2 (1 - a))
//     w1 = fma(a^2, fma(A + 2, a, -(A + 3)), 1)    w2 = ((1 - w0) - w1) - w3
//
// then for each channel, row by row of taps, s = fma(v3, w3, fma(v2, w2, fma(v1, w1, v0 w0)))
// and acc = fma(s, wy, acc) from 0, rounded half to even and saturated to a byte. Taps past
// the edge read the fill or what borderInterpolate gives, as the fixed-point warps' do. A
// pixel whose taps all lie outside a constant border comes out as the fill either way: the
// weights sum to 1 within a few units in the last place, far from a rounding step.
#include "rotation/warp_parts.h"
#include "rotation/warp_parts_avx2.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace rotation::warp::parts {

namespace {

constexpr int n = cubic_taps;
constexpr float cubic_a = -0.75f;

// The matrix as OpenCV 5 reads it: the inverse, each entry rounded to float.
struct float_matrix {
    float m[6];
};

float_matrix float_matrix_of(const warp_plan &plan) {
    float_matrix f;
    for (int i = 0; i < 6; ++i) {
        f.m[i] = static_cast<float>(plan.inverse[i]);
    }
    return f;
}

// _mm_max_ps and _mm_min_ps, NaN included: the second operand unless the first is greater
// (smaller).
inline float vector_max(float a, float b) { return a > b ? a : b; }
inline float vector_min(float a, float b) { return a < b ? a : b; }

inline void weights_of(float alpha, float (&w)[n]) {
    const float a2 = alpha * alpha;
    const float b = 1.f - alpha;
    const float b2 = b * b;
    w[0] = cubic_a * (alpha * b2);
    w[3] = cubic_a * (a2 * b);
    w[1] = std::fma(a2, std::fma(cubic_a + 2.f, alpha, -(cubic_a + 3.f)), 1.f);
    w[2] = ((1.f - w[0]) - w[1]) - w[3];
}

// One axis of a pixel: its first tap and its 4 weights.
inline int axis_of(float position, int side, float (&w)[n]) {
    const int big = side > 16 ? side : 16;
    const float clamped = vector_min(vector_max(position, static_cast<float>(-big)), static_cast<float>(big * 2));
    const int whole = static_cast<int>(std::floor(clamped));
    weights_of(clamped - static_cast<float>(whole), w);
    return whole - 1;
}

inline std::uint8_t to_byte(float acc) {
    const std::int32_t value = round_to_int(static_cast<double>(acc));
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// One pixel at source position (xs, ys), its taps read as OpenCV's index maps give them.
void scalar_pixel(const warp_source &source, float xs, float ys, std::uint8_t *out) {
    const source_image &image = source.image;
    const int cn = image.channels;
    float wx[n], wy[n];
    const tap_origin origin{axis_of(xs, image.width, wx), axis_of(ys, image.height, wy), 0};
    std::uint8_t window[n * n * most_channels];
    const std::uint8_t *taps;
    std::ptrdiff_t stride;
    if (is_interior(image, origin, n)) {
        taps = image.data + static_cast<std::ptrdiff_t>(origin.y) * image.row_stride +
               static_cast<std::ptrdiff_t>(origin.x) * cn;
        stride = image.row_stride;
    } else {
        gather_window(source, origin, window, n);
        taps = window;
        stride = static_cast<std::ptrdiff_t>(n) * cn;
    }
    for (int k = 0; k < cn; ++k) {
        float acc = 0;
        for (int r = 0; r < n; ++r) {
            const std::uint8_t *v = taps + r * stride + k;
            float s = static_cast<float>(v[0]) * wx[0];
            s = std::fma(static_cast<float>(v[cn]), wx[1], s);
            s = std::fma(static_cast<float>(v[2 * cn]), wx[2], s);
            s = std::fma(static_cast<float>(v[3 * cn]), wx[3], s);
            acc = std::fma(s, wy[r], acc);
        }
        out[k] = to_byte(acc);
    }
}

// The row terms of target row y: float(y) m1 + m2 and float(y) m4 + m5, unfused.
struct float_row {
    float x;
    float y;
};

inline float_row row_of(const float_matrix &f, int y) {
    const float fy = static_cast<float>(y);
    return {fy * f.m[1] + f.m[2], fy * f.m[4] + f.m[5]};
}

void rows_scalar(const warp_source &source, const warp_plan &plan, const target_image &target, int first_row,
                 int end_row) {
    const float_matrix f = float_matrix_of(plan);
    const int cn = source.image.channels;
    for (int y = first_row; y < end_row; ++y) {
        const float_row row = row_of(f, y);
        std::uint8_t *out = target.data + static_cast<std::ptrdiff_t>(y) * target.row_stride;
        for (int x = 0; x < target.width; ++x, out += cn) {
            const float fx = static_cast<float>(x);
            scalar_pixel(source, row.x + f.m[0] * fx, row.y + f.m[3] * fx, out);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)

// The vector path's fused multiply-adds are FMA3's, which every AVX2 CPU but a few has; the
// rest take the scalar path.
bool cpu_runs_fma() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 12)) != 0;
}

#define SWIVEL_FMA __attribute__((target("avx2,fma")))

using avx2::load_128;
using avx2::load_32;

// The bytes of one row of a pixel's taps grouped by channel, a 32-bit word of 4 taps each.
alignas(16) const char by_channel_3[16] = {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -128, -128, -128, -128};
alignas(16) const char by_channel_4[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
// Four pixels' bytes, 4 per pixel, to 3.
alignas(16) const char three_of_four[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128};

struct lane_weights {
    __m256 w[n];
};

SWIVEL_FMA inline void weights_of(__m256 alpha, lane_weights &out) {
    const __m256 one = _mm256_set1_ps(1.f), a = _mm256_set1_ps(cubic_a);
    const __m256 a2 = _mm256_mul_ps(alpha, alpha);
    const __m256 b = _mm256_sub_ps(one, alpha);
    const __m256 b2 = _mm256_mul_ps(b, b);
    out.w[0] = _mm256_mul_ps(a, _mm256_mul_ps(alpha, b2));
    out.w[3] = _mm256_mul_ps(a, _mm256_mul_ps(a2, b));
    out.w[1] = _mm256_fmadd_ps(
        a2, _mm256_fmadd_ps(_mm256_set1_ps(cubic_a + 2.f), alpha, _mm256_set1_ps(-(cubic_a + 3.f))), one);
    out.w[2] = _mm256_sub_ps(_mm256_sub_ps(_mm256_sub_ps(one, out.w[0]), out.w[1]), out.w[3]);
}

// One axis of 8 pixels, as axis_of does one.
SWIVEL_FMA inline __m256i axis_of_eight(__m256 position, int side, lane_weights &w) {
    const int big = side > 16 ? side : 16;
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(position, _mm256_set1_ps(static_cast<float>(-big))),
                                         _mm256_set1_ps(static_cast<float>(big * 2)));
    const __m256i whole = _mm256_cvttps_epi32(_mm256_floor_ps(clamped));
    weights_of(_mm256_sub_ps(clamped, _mm256_cvtepi32_ps(whole)), w);
    return _mm256_sub_epi32(whole, _mm256_set1_epi32(1));
}

// One row of taps of one channel: 8 words of 4 tap bytes, added into acc.
SWIVEL_FMA inline __m256 add_row(__m256i taps, const lane_weights &wx, __m256 wy, __m256 acc) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256 v0 = _mm256_cvtepi32_ps(_mm256_and_si256(taps, byte));
    const __m256 v1 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(taps, 8), byte));
    const __m256 v2 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(taps, 16), byte));
    const __m256 v3 = _mm256_cvtepi32_ps(_mm256_srli_epi32(taps, 24));
    __m256 s = _mm256_mul_ps(v0, wx.w[0]);
    s = _mm256_fmadd_ps(v1, wx.w[1], s);
    s = _mm256_fmadd_ps(v2, wx.w[2], s);
    s = _mm256_fmadd_ps(v3, wx.w[3], s);
    return _mm256_fmadd_ps(s, wy, acc);
}

// The sums rounded half to even and saturated to bytes, in 8 words.
SWIVEL_FMA inline __m256i to_bytes(__m256 acc) {
    const __m256i value = _mm256_cvtps_epi32(acc);
    return _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels whose taps all lie at `s[i]`, rows `stride` apart, each row readable 16 bytes
// from its first tap.
template <int cn>
SWIVEL_FMA void vector_eight(const std::uint8_t *const (&s)[8], std::ptrdiff_t stride, const lane_weights &wx,
                             const lane_weights &wy, int count, std::uint8_t *out) {
    __m256 acc[cn == 1 ? 1 : 4];
    for (__m256 &a : acc) a = _mm256_setzero_ps();
    for (int r = 0; r < n; ++r) {
        const std::ptrdiff_t at = r * stride;
        if (cn == 1) {
            __m128i low = load_32(s[0] + at), high = load_32(s[4] + at);
            std::int32_t w1, w2, w3, w5, w6, w7;
            std::memcpy(&w1, s[1] + at, 4), std::memcpy(&w2, s[2] + at, 4), std::memcpy(&w3, s[3] + at, 4);
            std::memcpy(&w5, s[5] + at, 4), std::memcpy(&w6, s[6] + at, 4), std::memcpy(&w7, s[7] + at, 4);
            low = _mm_insert_epi32(_mm_insert_epi32(_mm_insert_epi32(low, w1, 1), w2, 2), w3, 3);
            high = _mm_insert_epi32(_mm_insert_epi32(_mm_insert_epi32(high, w5, 1), w6, 2), w7, 3);
            const __m256i taps = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
            acc[0] = add_row(taps, wx, wy.w[r], acc[0]);
            continue;
        }
        const __m256i group = _mm256_broadcastsi128_si256(load_128(cn == 4 ? by_channel_4 : by_channel_3));
        __m256i p[4];
        for (int i = 0; i < 4; ++i) {
            const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(load_128(s[i] + at)),
                                                         load_128(s[i + 4] + at), 1);
            p[i] = _mm256_shuffle_epi8(both, group);
        }
        const __m256i t0 = _mm256_unpacklo_epi32(p[0], p[1]), t1 = _mm256_unpackhi_epi32(p[0], p[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(p[2], p[3]), t3 = _mm256_unpackhi_epi32(p[2], p[3]);
        acc[0] = add_row(_mm256_unpacklo_epi64(t0, t2), wx, wy.w[r], acc[0]);
        acc[1] = add_row(_mm256_unpackhi_epi64(t0, t2), wx, wy.w[r], acc[1]);
        acc[2] = add_row(_mm256_unpacklo_epi64(t1, t3), wx, wy.w[r], acc[2]);
        if (cn == 4) {
            acc[3] = add_row(_mm256_unpackhi_epi64(t1, t3), wx, wy.w[r], acc[3]);
        }
    }
    alignas(32) std::uint8_t bytes[32];
    if (cn == 1) {
        const __m256i v = to_bytes(acc[0]);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes), _mm_packus_epi16(words, words));
    } else {
        __m256i pixels = _mm256_or_si256(to_bytes(acc[0]), _mm256_slli_epi32(to_bytes(acc[1]), 8));
        pixels = _mm256_or_si256(pixels, _mm256_slli_epi32(to_bytes(acc[2]), 16));
        if (cn == 4) {
            pixels = _mm256_or_si256(pixels, _mm256_slli_epi32(to_bytes(acc[3]), 24));
            _mm256_store_si256(reinterpret_cast<__m256i *>(bytes), pixels);
        } else {
            const __m256i packed = _mm256_shuffle_epi8(pixels, _mm256_broadcastsi128_si256(load_128(three_of_four)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), _mm256_castsi256_si128(packed));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + 12), _mm256_extracti128_si256(packed, 1));
        }
    }
    std::memcpy(out, bytes, static_cast<std::size_t>(count) * cn);
}

// A pixel's taps copied into `window` (4 rows of 4 pixels, 64 bytes, with room after them for
// the 16-byte row loads): those a constant border leaves outside the fill, those past the
// edge of a margined copy what OpenCV's index maps give.
template <int cn>
SWIVEL_FMA inline void window_of(const warp_source &source, int x, int y, std::uint8_t *window) {
    const tap_origin origin{x, y, 0};
    const source_image &image = source.image;
    if (source.border.mode == border_mode::constant) {
        if (is_outside(image, origin, n)) {
            std::memcpy(window, source.fill_window, n * n * cn);
        } else {
            avx2::constant_window<cn, n>(source, origin, window);
        }
        return;
    }
    const int px = place(source.x, source.border.mode, x, n), py = place(source.y, source.border.mode, y, n);
    if (px < 0 || py < 0) {
        gather_window(source, origin, window, n);
        return;
    }
    const source_image &copy = source.margined;
    const std::uint8_t *from = copy.data + static_cast<std::ptrdiff_t>(py) * copy.row_stride +
                               static_cast<std::ptrdiff_t>(px) * cn;
    for (int r = 0; r < n; ++r) {
        std::memcpy(window + r * n * cn, from + r * copy.row_stride, n * cn);
    }
}

template <int cn>
SWIVEL_FMA void rows_avx2_of(const warp_source &source, const warp_plan &plan, const target_image &target,
                             int first_row, int end_row) {
    const float_matrix f = float_matrix_of(plan);
    const source_image &image = source.image;
    const bool constant = source.border.mode == border_mode::constant;
    const source_image &holder = constant ? image : source.margined;
    // Where the taps sit in the holder: the image itself, or the copy from (low, low).
    const __m256i shift_x = _mm256_set1_epi32(constant ? 0 : -source.x.low);
    const __m256i shift_y = _mm256_set1_epi32(constant ? 0 : -source.y.low);
    const __m256i room_x = _mm256_set1_epi32(holder.width - n + 1), room_y = _mm256_set1_epi32(holder.height - n + 1);
    const __m256i minus_one = _mm256_set1_epi32(-1);
    // The last row of taps is read 16 bytes from its first, 4 bytes past it for three channels:
    // never past the holder's end, on its last row.
    const __m256i last_y = _mm256_set1_epi32(holder.height - n);
    const __m256i last_x = _mm256_set1_epi32(cn == 3 ? holder.width - 6 : holder.width);
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(holder.row_stride));
    const bool small = static_cast<long long>(holder.height) * holder.row_stride < (1LL << 31);
    const __m256i iota_i = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 iota = _mm256_cvtepi32_ps(iota_i);
    alignas(32) std::uint8_t windows[8][64] = {};
    for (int y = first_row; y < end_row; ++y) {
        const float_row row = row_of(f, y);
        std::uint8_t *out = target.data + static_cast<std::ptrdiff_t>(y) * target.row_stride;
        for (int first = 0; first < target.width; first += 8) {
            const int count = target.width - first < 8 ? target.width - first : 8;
            std::uint8_t *pixel = out + static_cast<std::ptrdiff_t>(first) * cn;
            // Past the row's end, its last pixel again.
            const __m256 xf = _mm256_min_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(first)), iota),
                                            _mm256_set1_ps(static_cast<float>(target.width - 1)));
            const __m256 vx = _mm256_add_ps(_mm256_set1_ps(row.x), _mm256_mul_ps(_mm256_set1_ps(f.m[0]), xf));
            const __m256 vy = _mm256_add_ps(_mm256_set1_ps(row.y), _mm256_mul_ps(_mm256_set1_ps(f.m[3]), xf));
            lane_weights wx, wy;
            const __m256i tx = axis_of_eight(vx, image.width, wx);
            const __m256i ty = axis_of_eight(vy, image.height, wy);
            const __m256i hx = _mm256_add_epi32(tx, shift_x), hy = _mm256_add_epi32(ty, shift_y);
            __m256i held = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(hx, minus_one), _mm256_cmpgt_epi32(room_x, hx)),
                _mm256_and_si256(_mm256_cmpgt_epi32(hy, minus_one), _mm256_cmpgt_epi32(room_y, hy)));
            held = _mm256_andnot_si256(
                _mm256_and_si256(_mm256_cmpeq_epi32(hy, last_y), _mm256_cmpgt_epi32(hx, last_x)), held);
            if (constant) {
                const __m256i w = _mm256_set1_epi32(image.width), h = _mm256_set1_epi32(image.height);
                const __m256i before = _mm256_set1_epi32(-n);
                const __m256i beyond = _mm256_or_si256(
                    _mm256_or_si256(_mm256_cmpgt_epi32(tx, _mm256_sub_epi32(w, _mm256_set1_epi32(1))),
                                    _mm256_cmpgt_epi32(_mm256_add_epi32(before, _mm256_set1_epi32(1)), tx)),
                    _mm256_or_si256(_mm256_cmpgt_epi32(ty, _mm256_sub_epi32(h, _mm256_set1_epi32(1))),
                                    _mm256_cmpgt_epi32(_mm256_add_epi32(before, _mm256_set1_epi32(1)), ty)));
                if (_mm256_movemask_ps(_mm256_castsi256_ps(beyond)) == 0xFF) {
                    std::memcpy(pixel, source.fill_run, static_cast<std::size_t>(count) * cn);
                    continue;
                }
            }
            const std::uint8_t *s[8];
            std::ptrdiff_t step = holder.row_stride;
            if (_mm256_movemask_ps(_mm256_castsi256_ps(held)) == 0xFF && small) {
                alignas(32) std::int32_t offsets[8];
                _mm256_store_si256(reinterpret_cast<__m256i *>(offsets),
                                   _mm256_add_epi32(_mm256_mullo_epi32(hy, stride),
                                                    _mm256_mullo_epi32(hx, _mm256_set1_epi32(cn))));
                for (int i = 0; i < 8; ++i) {
                    s[i] = holder.data + offsets[i];
                }
            } else {
                alignas(32) std::int32_t xs[8], ys[8];
                _mm256_store_si256(reinterpret_cast<__m256i *>(xs), tx);
                _mm256_store_si256(reinterpret_cast<__m256i *>(ys), ty);
                for (int i = 0; i < 8; ++i) {
                    window_of<cn>(source, xs[i], ys[i], windows[i]);
                    s[i] = windows[i];
                }
                step = n * cn;
            }
            vector_eight<cn>(s, step, wx, wy, count, pixel);
        }
    }
}

void rows_avx2(const warp_source &source, const warp_plan &plan, const target_image &target, int first_row,
               int end_row) {
    switch (source.image.channels) {
        case 1: rows_avx2_of<1>(source, plan, target, first_row, end_row); break;
        case 3: rows_avx2_of<3>(source, plan, target, first_row, end_row); break;
        case 4: rows_avx2_of<4>(source, plan, target, first_row, end_row); break;
        default: rows_scalar(source, plan, target, first_row, end_row); break;
    }
}

#endif

}  // namespace

void warp_rows_cubic_float(const warp_source &source, const warp_plan &plan, const target_image &target,
                           int first_row, int end_row, kernel_path path) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool fma = cpu_runs_fma();
    if (path == kernel_path::avx2 && fma) {
        rows_avx2(source, plan, target, first_row, end_row);
        return;
    }
#else
    (void)path;
#endif
    rows_scalar(source, plan, target, first_row, end_row);
}

}  // namespace rotation::warp::parts
