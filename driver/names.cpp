// The driver's own names, texts and numbers, made at initialization.
#include "driver/names.h"

#include "host/numbers.h"
#include "host/strings.h"

#include <cstring>

namespace driver {

namespace {

driver_names &table() {
    // Never destroyed: a destructor run at exit would come after the host is finalized.
    static driver_names *instance = new driver_names();
    return *instance;
}

}  // namespace

const driver_names &names() { return table(); }

bool prepare_names() {
    driver_names &n = table();
#define SWIVEL_DRIVER_INTERN(member, text) \
    if (!(n.member = host::intern_name(text))) return false;
    SWIVEL_DRIVER_IDENTIFIERS(SWIVEL_DRIVER_INTERN)
#undef SWIVEL_DRIVER_INTERN
#define SWIVEL_DRIVER_TEXT(member, text) \
    if (!(n.member = host::make_text(text, std::strlen(text)))) return false;
    SWIVEL_DRIVER_TEXTS(SWIVEL_DRIVER_TEXT)
#undef SWIVEL_DRIVER_TEXT
    return (n.zero = host::make_integer(0)) && (n.one = host::make_integer(1)) &&
           (n.full_turn = host::make_integer(360));
}

}  // namespace driver
