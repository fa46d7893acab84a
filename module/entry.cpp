// The extension's one exported symbol: the host's entry point for `import swivel`.
#include "module/init.h"

PyMODINIT_FUNC PyInit_swivel(void) { return module::initswivel("swivel"); }
