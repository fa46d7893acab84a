// Import statements: the module import of "import x" and the from-import of "from x import y".
#pragma once

#include "host/object.h"

namespace host {

// Where the importing module sits: a module whose own name has a package part imports
// relative to its package first and then absolutely.
struct import_site {
    handle builtins_module;   // borrowed; `__import__` is fetched from it at each import
    handle import_function_name;  // the interned "__import__"
    handle globals;           // the importing module's namespace
    bool inside_package;
};

// __import__(name, globals, {}, fromlist, level) by the host's rule for an import without an
// explicit level. `fromlist` may be empty for "import x".
object import_module(const import_site &site, handle module_name, handle fromlist);

// from `module_name` import `attribute_name`: the attribute's value, or ImportError
// "cannot import name %.230s" when the module lacks it.
object import_from(const import_site &site, handle module_name, handle attribute_name);

// The top-level module `module_name`, imported absolutely as `import module_name` at top
// level does on every host (a new reference), for code that runs outside any module.
object import_top_level(const char *module_name);

}  // namespace host
