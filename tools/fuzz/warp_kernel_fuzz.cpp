// libFuzzer target of the warp kernels alone: any image, matrix, canvas, border and interpolation, every path and the threads against the scalar path.
//
// Built by `make fuzz` with clang's -fsanitize=fuzzer,address,undefined. The source and the
// target are allocated to their exact extents, so that AddressSanitizer reports any read or
// write past them; the AVX2 path, where the CPU has it, must give the scalar path's bytes, and
// both must give those of a plain reading of OpenCV's remapLanczos4 or, for the bicubic warp
// of 8-bit images, remapBicubic for the pixels past the edge (its borderInterpolate for every
// tap, its fill * 2^15 + (sample - fill) * weight sum).
// Coordinates past int's range, which the module leaves to OpenCV, are warped too: the
// kernel must stay inside its buffers whatever the matrix.
#include "rotation/warp_kernel.h"
#include "rotation/warp_parts.h"
#include "rotation/warp_threads.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Takes bytes from the front of the input; past its end every read is 0.
struct reader {
    const std::uint8_t *data;
    std::size_t size;

    unsigned byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    int between(int low, int high) { return low + static_cast<int>(byte() % static_cast<unsigned>(high - low + 1)); }
    double number() {
        // Mostly the matrices a turn and a scale make; now and then any 8 bytes, NaN and
        // infinities among them.
        const unsigned kind = byte() % 8;
        if (kind == 0) {
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        const int whole = static_cast<int>(byte()) - 128;
        const double fraction = (byte() << 8 | byte()) / 65536.0;
        const double scale = kind == 1 ? 1e-6 : kind == 2 ? 1000.0 : kind == 3 ? 1.0 / 64 : 1.0 / 32;
        return (whole + fraction) * scale;
    }
};

// OpenCV's borderInterpolate, in its own words.
int interpolate(int p, int len, rotation::warp::border_mode mode) {
    using rotation::warp::border_mode;
    if (static_cast<unsigned>(p) < static_cast<unsigned>(len)) return p;
    if (mode == border_mode::replicate) return p < 0 ? 0 : len - 1;
    if (mode == border_mode::constant) return -1;
    if (len == 1) return 0;
    do {
        if (p < 0) p = -p - 1;
        else p = len - 1 - (p - len);
    } while (static_cast<unsigned>(p) >= static_cast<unsigned>(len));
    return p;
}

// remapLanczos4's (n = 8) or remapBicubic's (n = 4) pixel loop over the kernel's coordinates
// and weights, written as OpenCV writes it, without the kernel's shortcuts: the reference for
// the pixels past the edge.
void plain_warp(const rotation::warp::source_image &source, const rotation::warp::warp_plan &plan,
                const rotation::warp::border_rule &border, int width, int height, std::uint8_t *out) {
    using namespace rotation::warp;
    const int cn = source.channels;
    const bool cubic = plan.filter == interpolation::cubic;
    const int n = cubic ? 4 : 8;
    for (int y = 0; y < height; ++y) {
        const parts::row_terms row = parts::terms_of_row(plan, y);
        for (int x = 0; x < width; ++x, out += cn) {
            const parts::tap_origin o = parts::origin_of(plan, row, x, cubic ? 1 : 3);
            const parts::tables &t = parts::coefficient_tables();
            const std::int16_t *w = cubic ? &t.cubic[o.kernel].weights[0][0] : &t.kernels[o.kernel].weights[0][0];
            if (border.mode == border_mode::constant && parts::is_outside(source, o, n)) {
                for (int k = 0; k < cn; ++k) out[k] = border.fill[k];
                continue;
            }
            int xs[8], ys[8];
            for (int i = 0; i < n; ++i) {
                xs[i] = interpolate(o.x + i, source.width, border.mode);
                ys[i] = interpolate(o.y + i, source.height, border.mode);
            }
            for (int k = 0; k < cn; ++k) {
                const int cv = border.fill[k];
                int sum = cv * (1 << 15);
                for (int r = 0; r < n; ++r) {
                    if (ys[r] < 0) continue;
                    const std::uint8_t *s = source.data + static_cast<std::ptrdiff_t>(ys[r]) * source.row_stride;
                    for (int c = 0; c < n; ++c) {
                        if (xs[c] >= 0) sum += (s[xs[c] * cn + k] - cv) * w[r * n + c];
                    }
                }
                out[k] = parts::to_sample(sum);
            }
        }
    }
}

template <typename T>
T cast_sum(float sum) {
    if (std::is_same<T, float>::value) return static_cast<T>(sum);
    const int value = rotation::warp::parts::round_to_int(sum);
    const int low = std::is_same<T, std::int16_t>::value ? -32768 : 0;
    const int high = std::is_same<T, std::int16_t>::value ? 32767 : 65535;
    return static_cast<T>(value < low ? low : (value > high ? high : value));
}

// remapLanczos4 over OpenCV's float table, as OpenCV writes it, for the float-computed types.
template <typename T>
void plain_float_warp(const rotation::warp::source_image &source, const rotation::warp::warp_plan &plan,
                      const rotation::warp::border_rule &border, int width, int height, std::uint8_t *out) {
    using namespace rotation::warp;
    const int cn = source.channels;
    auto at = [&](int y, int x, int k) {
        T value;
        std::memcpy(&value, source.data + static_cast<std::ptrdiff_t>(y) * source.row_stride +
                                (static_cast<std::ptrdiff_t>(x) * cn + k) * sizeof(T), sizeof(T));
        return value;
    };
    T *D = reinterpret_cast<T *>(out);
    for (int y = 0; y < height; ++y) {
        const parts::row_terms row = parts::terms_of_row(plan, y);
        for (int x = 0; x < width; ++x, D += cn) {
            const parts::tap_origin o = parts::origin_of(plan, row, x);
            const float *w = &parts::coefficient_tables().float_kernels[o.kernel].weights[0][0];
            if (parts::is_interior(source, o)) {
                for (int k = 0; k < cn; ++k) {
                    float sum = 0;
                    for (int r = 0; r < 8; ++r) {
                        const int sy = o.y + r, sx = o.x;
                        sum += at(sy, sx, k) * w[r * 8] + at(sy, sx + 1, k) * w[r * 8 + 1] +
                               at(sy, sx + 2, k) * w[r * 8 + 2] + at(sy, sx + 3, k) * w[r * 8 + 3] +
                               at(sy, sx + 4, k) * w[r * 8 + 4] + at(sy, sx + 5, k) * w[r * 8 + 5] +
                               at(sy, sx + 6, k) * w[r * 8 + 6] + at(sy, sx + 7, k) * w[r * 8 + 7];
                    }
                    T value = cast_sum<T>(sum);
                    std::memcpy(&D[k], &value, sizeof value);
                }
                continue;
            }
            if (border.mode == border_mode::constant && parts::is_outside(source, o)) {
                for (int k = 0; k < cn; ++k) {
                    T value = static_cast<T>(border.fill_sample[k]);
                    std::memcpy(&D[k], &value, sizeof value);
                }
                continue;
            }
            int xs[8], ys[8];
            for (int i = 0; i < 8; ++i) {
                xs[i] = interpolate(o.x + i, source.width, border.mode);
                ys[i] = interpolate(o.y + i, source.height, border.mode);
            }
            for (int k = 0; k < cn; ++k) {
                const float cv = border.fill_sample[k];
                float sum = cv * 1;
                for (int i = 0; i < 8; ++i) {
                    if (ys[i] < 0) continue;
                    for (int c = 0; c < 8; ++c) {
                        if (xs[c] >= 0) sum += (at(ys[i], xs[c], k) - cv) * w[i * 8 + c];
                    }
                }
                T value = cast_sum<T>(sum);
                std::memcpy(&D[k], &value, sizeof value);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace rotation::warp;
    static const bool prepared = (prepare_tables(), true);
    (void)prepared;
    reader in{data, size};
    source_image source;
    source.width = in.between(1, 40);
    source.height = in.between(1, 40);
    source.channels = in.between(1, most_channels);
    source.type = static_cast<sample_type>(in.between(0, 3));
    const int bytes = sample_size(source.type);
    const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(source.channels) * bytes;
    source.row_stride = source.width * pixel + in.between(0, 5) * bytes;
    double forward[6];
    for (double &entry : forward) entry = in.number();
    const int target_width = in.between(1, 64);
    const int target_height = in.between(1, 64);
    // The last row ends at the image's last byte: nothing after it belongs to the source.
    const std::size_t source_bytes = static_cast<std::size_t>(source.height - 1) * source.row_stride +
                                     static_cast<std::size_t>(source.width * pixel);
    std::uint8_t *pixels = static_cast<std::uint8_t *>(std::malloc(source_bytes));
    for (std::size_t i = 0; i < source_bytes; ++i) pixels[i] = static_cast<std::uint8_t>(in.byte() * 151 + i);
    if (source.type == sample_type::f32) {
        // Finite floats only: which NaN a sum gives back depends on the order of each
        // addition's operands, which no C++ compiler fixes.
        for (std::size_t i = 0; i + 4 <= source_bytes; i += 4) pixels[i + 3] &= 0xBF;
    }
    source.data = pixels;

    border_rule border;
    border.mode = static_cast<border_mode>(in.between(0, 2));
    for (int k = 0; k < most_channels; ++k) {
        border.fill[k] = static_cast<std::uint8_t>(in.byte());
        border.fill_sample[k] = source.type == sample_type::u8 ? border.fill[k]
                              : source.type == sample_type::f32 ? static_cast<float>(in.number())
                              : source.type == sample_type::s16 ? static_cast<float>(static_cast<std::int16_t>(border.fill[k] * 257))
                                                                : static_cast<float>(border.fill[k] * 257);
    }

    // Bicubic for a third of the 8-bit sources, the only type its kernels take: OpenCV 4's
    // table, or OpenCV 5's floats for the channel counts that kernel takes.
    const unsigned pick = source.type == sample_type::u8 ? in.byte() % 6 : 0;
    const interpolation filter = pick == 1 ? interpolation::cubic
                               : pick == 2 && source.channels != 2 ? interpolation::cubic_float
                                                                   : interpolation::lanczos;
    const warp_plan plan = make_plan(forward, target_width, target_height, filter);
    warp_source from;
    if (!make_warp_source(source, plan, border, from)) {
        std::free(pixels);
        return 0;
    }
    const std::size_t target_bytes = static_cast<std::size_t>(target_width) * target_height * pixel;
    std::vector<std::uint8_t *> outputs;
    for (kernel_path path : {kernel_path::scalar, fastest_path()}) {
        std::uint8_t *bytes = static_cast<std::uint8_t *>(std::malloc(target_bytes));
        const target_image target{bytes, target_width, target_height,
                                  static_cast<std::ptrdiff_t>(target_width) * pixel};
        // Two halves, as two threads would warp them.
        const int middle = target_height / 2;
        warp_rows(from, plan, target, 0, middle, path);
        warp_rows(from, plan, target, middle, target_height, path);
        outputs.push_back(bytes);
    }
    // And spread over threads as the module spreads a warp where OpenCV runs several.
    std::uint8_t *spread = static_cast<std::uint8_t *>(std::malloc(target_bytes));
    warp_rows_on_threads(from, plan,
                         target_image{spread, target_width, target_height,
                                      static_cast<std::ptrdiff_t>(target_width) * pixel},
                         fastest_path(), 3);
    outputs.push_back(spread);
    // OpenCV 5's float cubic has no plainer reading than its scalar path, which the tests hold
    // to OpenCV's bytes.
    if (plan.within_int_range && filter != interpolation::cubic_float) {
        std::uint8_t *plain = static_cast<std::uint8_t *>(std::malloc(target_bytes));
        if (source.type == sample_type::u8) {
            plain_warp(source, plan, border, target_width, target_height, plain);
        } else if (source.type == sample_type::u16) {
            plain_float_warp<std::uint16_t>(source, plan, border, target_width, target_height, plain);
        } else if (source.type == sample_type::s16) {
            plain_float_warp<std::int16_t>(source, plan, border, target_width, target_height, plain);
        } else {
            plain_float_warp<float>(source, plan, border, target_width, target_height, plain);
        }
        if (std::memcmp(outputs[0], plain, target_bytes) != 0) {
            std::fprintf(stderr, "the scalar path differs from OpenCV's plain arithmetic\n");
            std::abort();
        }
        std::free(plain);
    }
    for (std::size_t k = 1; k < outputs.size(); ++k) {
        if (std::memcmp(outputs[0], outputs[k], target_bytes) != 0) {
            std::fprintf(stderr, "the %s path%s differs from the scalar path\n", path_name(fastest_path()),
                         k == 2 ? " on threads" : "");
            std::abort();
        }
    }
    for (std::uint8_t *bytes : outputs) std::free(bytes);
    std::free(pixels);
    return 0;
}
