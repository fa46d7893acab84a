// The import rule on 3.x, whose __import__ takes no level -1: inside a package, relative to the
// package first and, on ImportError only, absolute; at top level, absolute.
#include "host/common/family_parts.h"

namespace host {

object import_by_host_rule(handle import_function, const import_site &site, handle module_name,
                           handle fromlist) {
    if (site.inside_package) {
        object relative = import_at_level(import_function, site, module_name, fromlist, 1);
        if (relative || !PyErr_ExceptionMatches(PyExc_ImportError)) {
            return relative;
        }
        PyErr_Clear();
    }
    return import_at_level(import_function, site, module_name, fromlist, 0);
}

}  // namespace host
