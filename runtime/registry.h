// The shared type registry: one process-wide module that keeps runtime types compatible.
#pragma once

#include "host/object.h"

#include <array>
#include <cstddef>

namespace runtime {

// The process-wide module that every module built on this runtime shares. Its name carries
// the layout version of the types it holds; change it when an instance layout changes.
inline constexpr char registry_module_name[] = "_swivel_runtime_1";

// "<registry module>.<short_name>", the full name of a type kept in the registry. Made at
// compile time, so that a type's table can point at it for the life of the process and the
// name follows the registry's when the layout version changes.
template <std::size_t N>
constexpr std::array<char, sizeof(registry_module_name) + N> shared_type_name(
    const char (&short_name)[N]) {
    std::array<char, sizeof(registry_module_name) + N> full{};
    std::size_t k = 0;
    for (std::size_t j = 0; j + 1 < sizeof(registry_module_name); ++j) {
        full[k++] = registry_module_name[j];
    }
    full[k++] = '.';
    for (std::size_t j = 0; j < N; ++j) {
        full[k++] = short_name[j];
    }
    return full;
}

// The type to use for `type` in this process (a new reference): the one already registered
// under its name, or `type` itself, made ready and registered. TypeError when the registry
// holds a non-type or a type of another instance size under that name.
host::object fetch_shared_type(PyTypeObject *type);

}  // namespace runtime
