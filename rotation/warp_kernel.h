// The Lanczos and bicubic warps over plain buffers: OpenCV's warpAffine arithmetic, exactly.
#pragma once

// Nothing here knows the interpreter: the kernel takes and fills buffers that its caller
// owns, so the fuzz target and the tests drive it as the module does. The arithmetic is
// OpenCV's for INTER_LANCZOS4 and, for 8-bit sources, INTER_CUBIC, with a source of 1 to 4
// channels under a constant border of any fill, BORDER_REPLICATE or BORDER_REFLECT; every
// path gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rotation::warp {

// The most channels a pixel may have.
inline constexpr int most_channels = 4;

// The element types of a sample: 8-bit, whose warp OpenCV computes in 16-bit fixed point,
// and those it computes in float (uint16, int16, float32), each in its own native order.
enum class sample_type { u8, u16, s16, f32 };

// The bytes of one sample of `type`.
inline int sample_size(sample_type type) {
    return type == sample_type::u8 ? 1 : (type == sample_type::f32 ? 4 : 2);
}

// A source image: `channels` samples per pixel, interleaved, rows `row_stride` bytes apart.
struct source_image {
    const std::uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::ptrdiff_t row_stride = 0;
    sample_type type = sample_type::u8;
};

// A target image of the source's channel count and type, every byte of which the warp writes.
struct target_image {
    std::uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t row_stride = 0;
};

// What a tap past the image's edge reads: OpenCV's BORDER_CONSTANT, BORDER_REPLICATE and
// BORDER_REFLECT.
enum class border_mode { constant, replicate, reflect };

// A border: its mode and the fill of each channel, as OpenCV saturates the border value to
// the sample type: bytes for 8-bit images, the other types' values (all exact in float) for
// the rest. OpenCV's float arithmetic reads the fill under every mode.
struct border_rule {
    border_mode mode = border_mode::constant;
    double fill_value[most_channels] = {};  // as the caller gave it
    std::uint8_t fill[most_channels] = {};
    float fill_sample[most_channels] = {};
};

// One axis of a margined copy: it holds source positions [low, end) of an axis `side` long,
// each what OpenCV's index map gives there.
struct axis_span {
    int low = 0;
    int end = 0;
    int side = 0;
};

// The source as one warp reads it. Under a constant border the taps read the image itself;
// under replicate and reflect they read a copy with margins on every side, made by
// make_warp_source, wide enough for every tap of the warp's plan, so that the pixels past the
// edge take the same path as those inside.
struct warp_source {
    source_image image;     // the caller's, which outlives the warp
    source_image margined;  // the copy; for a constant border, the image itself
    axis_span x, y;
    border_rule border;
    std::vector<std::uint8_t> storage;
    // 8 pixels of the fill, and a window of 8 x 8 of them, for the pixels past the edge.
    std::uint8_t fill_run[8 * most_channels] = {};
    std::uint8_t fill_window[64 * most_channels] = {};
};

// The instruction sets a warp may run on, every one exact.
enum class kernel_path { scalar, avx2 };

// The fastest path this CPU and its operating system can run.
kernel_path fastest_path();

// "scalar" or "avx2".
const char *path_name(kernel_path path);

// The interpolations the kernels compute: OpenCV's INTER_LANCZOS4 (8 x 8 taps) and, for 8-bit
// sources alone, INTER_CUBIC (4 x 4 taps), both over the same fixed-point coordinates and
// tables; and OpenCV 5's INTER_CUBIC, whose coordinates and weights are floats made for each
// pixel (`cubic_float`; 8-bit sources of 1, 3 or 4 channels).
enum class interpolation { lanczos, cubic, cubic_float };

// What every row of one warp shares: the interpolation, the inverse of the forward matrix, as
// OpenCV inverts it, and the per-column terms of the fixed-point coordinates. Made by
// make_plan; read only after.
struct warp_plan {
    interpolation filter = interpolation::lanczos;
    double inverse[6] = {};
    int target_width = 0;
    int target_height = 0;
    // Whether every fixed-point coordinate of the target lies well inside int's range. Past
    // it, OpenCV's releases round and add differently (4.x to INT_MIN and wrapping, 5.x
    // saturating), so such a warp is left to the OpenCV at hand.
    bool within_int_range = false;
    // round(inverse[0] * x * 1024) and round(inverse[3] * x * 1024) for x = 0 .. width - 1,
    // and on up to a whole number of 8 columns.
    std::vector<std::int32_t> column_x;
    std::vector<std::int32_t> column_y;
};

// The plan for the forward matrix `forward` (row major, 2 x 3, as warpAffine takes it without
// WARP_INVERSE_MAP) onto a target of `target_width` by `target_height` pixels, by `filter`.
warp_plan make_plan(const double (&forward)[6], int target_width, int target_height,
                    interpolation filter = interpolation::lanczos);

// The most bytes a margined copy may take; a warp that would need more is not the kernel's.
inline constexpr long long most_copy_bytes = 1LL << 30;

// The source that `plan`'s taps read from `image` under `border`; false where its copy would
// take more than most_copy_bytes. May throw std::bad_alloc; the result must not move while a
// warp reads it (its margined view points into its storage).
bool make_warp_source(const source_image &image, const warp_plan &plan, const border_rule &border,
                      warp_source &out);

// Makes the coefficient tables. Must have returned once before any warp starts; warps on
// several threads may then run at the same time.
void prepare_tables();

// Writes rows [first_row, end_row) of `target`. The source has 1 to most_channels channels and
// at least one pixel, and is 8-bit where the plan's filter is a cubic one; the rows of one target may
// be warped on several threads at once.
void warp_rows(const warp_source &source, const warp_plan &plan, const target_image &target,
               int first_row, int end_row, kernel_path path);

}  // namespace rotation::warp
