// Fuzz the CGI form conversion: any form either fails with the CGI parsing
// error (a throw in processing state INCLUDING) or converts into text that
// the definitions parser reads whole, one entry per field.
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>

#include <libguile.h>

#include "defDirect.h"
#include "defFind.h"
#include "defLex.h"
#include "defLoad.h"
#include "defParse-fsm.h"
#include "zephrin.h"
#include "zpCgi.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scm_init_guile();
    trace_fp = fopen("/dev/null", "w");
    option_strequate("_-^");
    return 0;
}

static size_t count_entries(def_ent_t* de) {
    size_t n = 0;
    for (; de != nullptr; de = de->de_next)
        for (def_ent_t* t = de; t != nullptr; t = t->de_twin) n++;
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    processing_state = PROC_STATE_INCLUDING;
    char* text = nullptr;
    try {
        text = parseInput(reinterpret_cast<const char*>(data), size);
    } catch (const zp_fatal_exit&) {
        return 0;
    }
    // fields: the separators outside escapes, plus one
    size_t fields = 1;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '%') i += 2;
        else if (data[i] == '&') fields++;
    }

    lex_reset();
    dp_reset();
    directive_reset();
    size_t len = strlen(text);
    scan_ctx_t* ctx = new_scan_ctx(len, "@@ CGI Definitions @@", 1);
    memcpy(ctx->scx_data, text, len);
    free(text);
    base_ctx = cctx = ctx;
    te_dp_state st = DP_ST_INVALID;
    try {
        st = dp_run_fsm();
    } catch (const zp_fatal_exit&) {
    }
    // a keyword as a field name ("zephrin", "definitions", any case) is the
    // one way to upset the parser
    std::string lower(reinterpret_cast<const char*>(data), size);
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    bool keyword = lower.find("zephrin") != std::string::npos ||
                   lower.find("definitions") != std::string::npos;
    if (st != DP_ST_DONE && !keyword) abort();
    if (st == DP_ST_DONE && count_entries(root_def_ctx.dcx_defent) != fields) abort();
    zp_reset_run();
    return 0;
}
