// The extension's one exported symbol: the host's entry point for `import swivel`.
#include "host/family.h"
#include "module/init.h"

SWIVEL_HOST_ENTRY_POINT(swivel, module::initswivel)
