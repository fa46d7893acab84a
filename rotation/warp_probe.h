// The probe: small fixed warps, each made by cv2.warpAffine and by the kernel, whose bytes must agree before a kernel answers a call.
#pragma once

#include "host/object.h"
#include "rotation/warp_kernel.h"

namespace rotation {

// How the warp statement passes the border: not at all (`mode` and `value` empty, the names
// being ("flags",)), or as the keywords borderMode and borderValue after flags.
struct border_call {
    host::handle keyword_names;
    host::handle flags;
    host::handle mode;
    host::handle value;
};

// The call itself, in its form.
host::object call_opencv(host::handle warp, host::handle img, host::handle matrix, host::handle size,
                         const border_call &call);

// NumPy's objects that the probe makes its arrays with: numpy.empty, the dtype of the
// samples and float64, for the matrix.
struct probe_objects {
    PyObject *empty;
    PyObject *dtype;
    PyObject *float64;
};

// The fill that the probe passes as borderValue: ties to even, values past a byte's ends.
extern const double probe_fill[4];

// Whether every probe warp of samples of `type` that cv2.warpAffine `opencv_warp` makes in
// the form of `call` (whose flags are `filter`'s) equals the kernel's on `path` under `rule`,
// byte for byte. False on any difference, and on any failure of OpenCV's call (its exception
// cleared).
bool probe_matches(const probe_objects &objects, warp::kernel_path path, host::handle opencv_warp,
                   const border_call &call, warp::interpolation filter, warp::sample_type type,
                   const warp::border_rule &rule);

}  // namespace rotation
