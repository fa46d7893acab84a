// The import rule on 2.7: level -1, which the host resolves itself, relative to the importing
// module's package first and then absolute.
#include "host/common/family_parts.h"

namespace host {

object import_by_host_rule(handle import_function, const import_site &site, handle module_name,
                           handle fromlist) {
    return import_at_level(import_function, site, module_name, fromlist, -1);
}

}  // namespace host
