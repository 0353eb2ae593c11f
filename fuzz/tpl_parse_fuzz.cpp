// Fuzz template digestion: the first byte picks a pair of markers, the rest
// is the template body.  Fatal errors throw (processing state INCLUDING).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <libguile.h>

#include "loadPseudo.h"
#include "tpLoad.h"
#include "zephrin.h"
#include "zp_fuzz.h"

static SCM no_eval(const char*, const char*, int) { return SCM_UNSPECIFIED; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trace_fp = fopen("/dev/null", "w");
    pm_scm_eval = no_eval;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> buf = fuzz_tpl_text(data, size);
    if (buf.empty()) return 0;

    processing_state = PROC_STATE_INCLUDING;
    try {
        templ_t* tpl = digest_tpl(buf.data(), "fuzz.tpl");
        tpl_unload(tpl);
    } catch (const zp_fatal_exit&) {
    }
    zp_reset_run();
    return 0;
}
