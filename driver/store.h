// Directories that are URLs of an object store: the test that tells them from local paths.
#pragma once

#include "host/object.h"

namespace driver {

// True when `path` is the URL of a store ("s3://bucket/prefix"): the statements that touch a
// directory then reach it through `_swivel_command.store` instead of the local calls.
bool is_url(host::handle path);

// The statements reach a store through call_command_module("store", ...): the module is
// imported at the first statement that reaches a store, not at start-up, so a run over local
// paths never loads it, and where fsspec is missing the statement that needs it is the one
// that fails.

}  // namespace driver
