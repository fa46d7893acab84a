// Module state: what every layer shares of one initialization.
#include "runtime/state.h"

namespace runtime {

module_state &state() {
    // Never destroyed: the state lives until the process ends, after the host itself.
    static module_state *instance = new module_state();
    return *instance;
}

}  // namespace runtime
