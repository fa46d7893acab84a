// The call of the warp statement: swivel's own Lanczos or bicubic kernel where the callee is OpenCV's warpAffine, the call itself elsewhere.
#pragma once

#include "host/object.h"

namespace rotation {

// What `warp(img, matrix, size, flags=flags)` returns, `keyword_names` being the one-item
// names tuple ("flags",); or, where `border_mode` is given, `warp(img, matrix, size,
// flags=flags, borderMode=border_mode, borderValue=border_value)`, the names being those
// three. The kernel answers instead of the call only where the call's bytes are known to be
// the kernel's: `warp` is OpenCV's own warpAffine, `flags` is the int INTER_LANCZOS4 or, for
// 8-bit images, INTER_CUBIC (OpenCV 4's fixed-point table, or OpenCV 5's floats for 1, 3 or 4
// channels, whichever the probe finds), `border_mode` none or the int BORDER_CONSTANT, BORDER_REPLICATE or BORDER_REFLECT with a
// tuple of four floats for `border_value`, `img` an array of uint8 of 1 to 4 channels or of
// uint16, int16 or float32 of 2 to 4, `matrix` a 2 x 3 float64 array, and the probe of that
// interpolation, border and type at the first such call in the process matched. Where OpenCV runs one thread
// the kernel runs on the calling thread; where it runs more, on as many (warp_threads.h).
// Every other call, a stand-in's above all, is made as written. Empty with the exception set
// on failure, as the call's.
host::object warp_affine(host::handle warp, host::handle img, host::handle matrix,
                         host::handle size, host::handle keyword_names, host::handle flags,
                         host::handle border_mode = {}, host::handle border_value = {});

}  // namespace rotation
