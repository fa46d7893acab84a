// The Lanczos and bicubic coefficient tables, in OpenCV's float and double arithmetic, operation for operation.
//
// Built with -ffp-contract=off (CMakeLists.txt): a fused multiply-add, another order of the
// float operations or another rounding would move entries by one, and the warp's bytes with
// them.
#include "rotation/warp_parts.h"

#include <cfloat>
#include <cmath>

namespace rotation::warp::parts {

namespace {

constexpr double pi = 3.1415926535897932384626433832795;

// The 8 weights at fraction x. The common factor sin(pi x) of the windowed sinc is left out,
// so x = 0, where it vanishes, is the identity; the rest is normalized in float, in tap order.
void lanczos_weights(float x, float (&weights)[taps]) {
    if (x < FLT_EPSILON) {
        for (float &w : weights) {
            w = 0;
        }
        weights[3] = 1;
        return;
    }
    static const double s45 = 0.70710678118654752440084436210485;
    static const double cs[taps][2] = {{1, 0},  {-s45, -s45}, {0, 1},  {s45, -s45},
                                       {-1, 0}, {s45, s45},   {0, -1}, {-s45, s45}};
    float sum = 0;
    const double y0 = -(x + 3) * pi * 0.25;
    const double s0 = std::sin(y0);
    const double c0 = std::cos(y0);
    for (int i = 0; i < taps; ++i) {
        const float offset = x + 3 - static_cast<float>(i);
        const double y = -offset * pi * 0.25;
        weights[i] = static_cast<float>((cs[i][0] * s0 + cs[i][1] * c0) / (y * y));
        sum += weights[i];
    }
    sum = 1.f / sum;
    for (float &w : weights) {
        w *= sum;
    }
}

// The 4 bicubic weights at fraction x (a = -0.75), the last one what the others leave of 1.
void cubic_weights(float x, float (&weights)[cubic_taps]) {
    const float a = -0.75f;
    weights[0] = ((a * (x + 1) - 5 * a) * (x + 1) + 8 * a) * (x + 1) - 4 * a;
    weights[1] = ((a + 2) * x - (a + 3)) * x * x + 1;
    weights[2] = ((a + 2) * (1 - x) - (a + 3)) * (1 - x) * (1 - x) + 1;
    weights[3] = 1.f - weights[0] - weights[1] - weights[2];
}

std::int16_t saturate_short(float value) {
    const std::int32_t rounded = round_to_int(static_cast<double>(value));
    return static_cast<std::int16_t>(rounded < -32768 ? -32768 : (rounded > 32767 ? 32767 : rounded));
}

// Kernel (fy, fx) of n x n taps: the rounded products, then the difference from 1 << 15 taken
// from the smallest or given to the largest cell of the 2 x 2 block from tap (n / 2, n / 2).
template <int n>
void make_kernel(const float (&wy)[n], const float (&wx)[n], std::int16_t (&out)[n][n]) {
    const float one = static_cast<float>(1 << coefficient_bits);
    int sum = 0;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const float product = wy[r] * wx[c];
            out[r][c] = saturate_short(product * one);
            sum += out[r][c];
        }
    }
    if (sum == (1 << coefficient_bits)) {
        return;
    }
    const int difference = sum - (1 << coefficient_bits);
    int small_r = n / 2, small_c = n / 2, large_r = n / 2, large_c = n / 2;
    for (int r = n / 2; r < n / 2 + 2; ++r) {
        for (int c = n / 2; c < n / 2 + 2; ++c) {
            if (out[r][c] < out[small_r][small_c]) {
                small_r = r, small_c = c;
            } else if (out[r][c] > out[large_r][large_c]) {
                large_r = r, large_c = c;
            }
        }
    }
    if (difference < 0) {
        out[large_r][large_c] = static_cast<std::int16_t>(out[large_r][large_c] - difference);
    } else {
        out[small_r][small_c] = static_cast<std::int16_t>(out[small_r][small_c] - difference);
    }
}

void pair_kernel(const kernel &source, paired_kernel_2 &two) {
    for (int r = 0; r < taps; ++r) {
        const std::int16_t *w = source.weights[r];
        for (int pair = 0; pair < 4; ++pair) {
            for (int copy = 0; copy < 2; ++copy) {
                two.weights[r][pair * 4 + copy * 2] = w[pair * 2];
                two.weights[r][pair * 4 + copy * 2 + 1] = w[pair * 2 + 1];
            }
        }
    }
}

// Whether kernel 0 of n x n taps holds 32767 at the pixel's own tap, (lead, lead), and 1 at the
// next one down and right.
template <int n>
bool kernel_zero_copies(const std::int16_t (&k)[n][n], int lead) {
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const int expected = (r == lead && c == lead) ? 32767 : (r == lead + 1 && c == lead + 1) ? 1 : 0;
            if (k[r][c] != expected) {
                return false;
            }
        }
    }
    return true;
}

// Never destroyed: the tables outlive every warp, threads' included.
tables *made_tables = nullptr;

}  // namespace

const tables &coefficient_tables() { return *made_tables; }

}  // namespace rotation::warp::parts

namespace rotation::warp {

void prepare_tables() {
    using namespace parts;
    if (made_tables) {
        return;
    }
    tables *made = new tables();
    float weights[fractions][taps];
    float cubic[fractions][cubic_taps];
    const float step = 1.f / fractions;
    for (int i = 0; i < fractions; ++i) {
        // Read back through a volatile, so that no compiler folds sin and cos at build time
        // with a library other than the one OpenCV calls at run time.
        volatile float x = static_cast<float>(i) * step;
        lanczos_weights(x, weights[i]);
        cubic_weights(x, cubic[i]);
    }
    for (int fy = 0; fy < fractions; ++fy) {
        for (int fx = 0; fx < fractions; ++fx) {
            const int index = fy * fractions + fx;
            make_kernel<taps>(weights[fy], weights[fx], made->kernels[index].weights);
            const std::int16_t(&four)[cubic_taps][cubic_taps] = made->cubic[index].weights;
            make_kernel<cubic_taps>(cubic[fy], cubic[fx], made->cubic[index].weights);
            constexpr int lane_rows[cubic_taps] = {0, 2, 1, 3};
            for (int r = 0; r < cubic_taps; ++r) {
                for (int c = 0; c < cubic_taps; ++c) {
                    made->cubic_lanes[index].weights[r * cubic_taps + c] = four[lane_rows[r]][c];
                }
            }
            for (int r = 0; r < taps; ++r) {
                for (int c = 0; c < taps; ++c) {
                    made->float_kernels[index].weights[r][c] = weights[fy][r] * weights[fx][c];
                }
            }
            pair_kernel(made->kernels[index], made->paired_2[index]);
        }
    }
    made->zero_fraction_copies = kernel_zero_copies<taps>(made->kernels[0].weights, 3);
    made->cubic_zero_fraction_copies = kernel_zero_copies<cubic_taps>(made->cubic[0].weights, 1);
    made_tables = made;
}

}  // namespace rotation::warp
