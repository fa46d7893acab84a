// The `swivel` command: embeds the host of its environment and runs the module as "__main__".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/embedding.h"
#include "host/object.h"
#include "module/init.h"

namespace {

constexpr int interrupted_status = 130;  // 128 + SIGINT, as shells report an interrupt

const char usage[] =
    "usage: swivel IN_DIR [OUT_DIR] STEP\n"
    "\n"
    "Writes, for every file of IN_DIR, one JPEG per STEP degrees below 360, each turned about\n"
    "its centre onto a canvas that holds the whole image and brought back to the input's\n"
    "size, named NAME_ANGLE.jpg, with one progress line per file.\n"
    "\n"
    "  IN_DIR   directory of input images (every entry is read)\n"
    "  OUT_DIR  output directory, created with its parents if missing; without it the\n"
    "           outputs go beside the inputs and each input is moved to NAME_0.jpg\n"
    "  STEP     angle step in whole degrees, above 0\n";

bool asks_for_help(int argc, char **argv) {
    return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

// The batch's only linear algebra is a 2x3 matrix times a vector, for which NumPy's BLAS
// threads do nothing but spin, taking cores from OpenCV's own workers. A value the user set
// is kept.
void keep_blas_single_threaded() { setenv("OPENBLAS_NUM_THREADS", "1", 0); }

// Runs the module's initialization as "__main__", which performs the whole batch; the exit
// status of the command.
int run_batch() {
    host::object module = host::steal_reference(module::initswivel("__main__"));
    if (module && host::flush_standard_output()) {
        return 0;
    }
    if (host::take_interrupt()) {
        return interrupted_status;
    }
    host::print_pending_exception();
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (asks_for_help(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    keep_blas_single_threaded();
    if (!host::start_embedded_host(argc, argv)) {
        return 1;
    }
    int status = run_batch();
    if (!host::stop_embedded_host() && status == 0) {
        status = 1;
    }
    return status;
}
