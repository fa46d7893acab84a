// boxfit's shrink by area: OpenCV's INTER_AREA for 8-bit images, byte for byte, over its own buffer type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boxfit {

// Rows of interleaved 8-bit samples, `channels` to a pixel, each row `row_stride` bytes after
// the one before (negative for rows upside down); the pixels of a row lie next to each other.
// The caller owns the pixels; `data` is row 0's first sample.
template <typename Sample>
struct image_rows {
    Sample *data;
    int width;
    int height;
    int channels;
    std::ptrdiff_t row_stride;
};
using source_image = image_rows<const std::uint8_t>;
using target_image = image_rows<std::uint8_t>;

enum class area_result {
    done,       // the target holds OpenCV's bytes
    not_taken,  // a size change this kernel does not make: the caller keeps OpenCV's call
};

// Whether this CPU and its operating system run the vector path; without it nothing is taken.
bool area_kernel_runs();

// Writes `target` as cv2.resize(source, (target.width, target.height), INTER_AREA) would, for
// the sizes where OpenCV shrinks by its general area rule: both axes shrink or stay, not both
// by whole factors (OpenCV's separate averaging of whole blocks), 1 to 4 channels. Returns
// not_taken, having written nothing, for any other size change and where a tap window would
// not fit the vector path's reach (rows under 16 bytes, shrinking by more than about 2 for
// three channels); source and target must not overlap and have the same channels.
area_result shrink_by_area(const source_image &source, const target_image &target);

}  // namespace boxfit
