// Placeholder for the definitions stage until it is built.
#include "zephrin.h"

void read_defs() {
    if (HAVE_OPT(DEFINITIONS))
        zp_abend_at("reading definitions is not built yet");
}
