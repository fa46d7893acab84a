// The shrink by area as a plain C function for boxfit's ctypes: no interpreter's API, one library for every host.
#include "siblings/area_kernel.h"

#define BOXFIT_EXPORT extern "C" __attribute__((visibility("default")))

// 1 when the vector path runs on this machine, 0 when every call would be refused.
BOXFIT_EXPORT int boxfit_area_runs() { return boxfit::area_kernel_runs() ? 1 : 0; }

// cv2.resize's INTER_AREA bytes of the 8-bit image at `source` in the rows of `target`; 1 when
// written, 0 when the kernel does not take this size change and nothing was written.
BOXFIT_EXPORT int boxfit_area_shrink(const unsigned char *source, int source_width, int source_height,
                                     long source_row_stride, unsigned char *target, int target_width,
                                     int target_height, long target_row_stride, int channels) {
    const boxfit::source_image from{source, source_width, source_height, channels, source_row_stride};
    const boxfit::target_image to{target, target_width, target_height, channels, target_row_stride};
    return boxfit::shrink_by_area(from, to) == boxfit::area_result::done ? 1 : 0;
}
