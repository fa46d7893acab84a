// The print statement's soft space on 2.7: the flag that the host's own files keep.
#include "host/common/family_parts.h"

namespace host {

bool take_soft_space(handle stream, handle) { return PyFile_SoftSpace(stream.ptr(), 0) != 0; }

}  // namespace host
