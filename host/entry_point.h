// The extension's exported entry point, in the form that the build's host family calls.
#pragma once

// SWIVEL_HOST_ENTRY_POINT(module, initialize): see host/family.h.
#include "host/family.h"
