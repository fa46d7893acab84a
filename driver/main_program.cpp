// Main-program mode: the batch run that initialization performs when `__name__` is "__main__".
#include "driver/main_program.h"

namespace driver {

bool run_main_program() { return true; }

}  // namespace driver
