// Fuzz the definitions lexer, directives and parser.  Fatal errors throw
// (processing state INCLUDING); Scheme text is not evaluated (the stand-in
// returns the expression's text), no shell runs, and the option library's
// exits throw too.  The "option" directive is disabled: its option lines
// could load templates or read option files.  Entries and scan contexts are recycled after each input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libguile.h>

#include "defDirect.h"
#include "defFind.h"
#include "defLex.h"
#include "defLoad.h"
#include "defParse-fsm.h"
#include "zephrin.h"

namespace {
struct fw_exit_thrown {};
}

static SCM fake_eval(const char* text, const char*, int) {
    return scm_from_latin1_string(text);
}

static char* fake_shell(const char* cmd) {
    // a little computed text, so that pushed contexts are exercised
    return strncmp(cmd, "echo ", 5) == 0 ? strdup(cmd + 5) : nullptr;
}

static void fw_exit_throw(int) { throw fw_exit_thrown{}; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scm_init_guile();
    scribble_init();
    trace_fp = fopen("/dev/null", "w");
    option_strequate("_-^");
    dp_scm_eval = fake_eval;
    dp_shell_cmd = fake_shell;
    fw_exit_hook = fw_exit_throw;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lex_reset();
    dp_reset();
    directive_reset();
    DESC(DEFINE).stack.clear();
    scan_ctx_t* ctx = new_scan_ctx(size, "fuzz.def", 1);
    memcpy(ctx->scx_data, data, size);
    for (char* p = ctx->scx_data; (p = static_cast<char*>(memmem(p, size - (p - ctx->scx_data),
                                                                "option", 6))) != nullptr;)
        *p++ = 'O';
    base_ctx = cctx = ctx;
    processing_state = PROC_STATE_INCLUDING;
    try {
        if (dp_run_fsm() == DP_ST_DONE && root_def_ctx.dcx_defent != nullptr) {
            // every top-level name that a lookup can spell finds its head
            curr_def_ctx = root_def_ctx;
            for (def_ent_t* h = root_def_ctx.dcx_defent; h != nullptr; h = h->de_next)
                if (is_zp_char_map_char(h->de_name[0], ZP_CLASS(CC_NAME_START)) &&
                    strlen(h->de_name) < DEF_NAME_BUF_SIZE - 1 &&
                    find_def(h->de_name, &root_def_ctx, nullptr) != h)
                    abort();
        }
    } catch (const zp_fatal_exit&) {
    } catch (const fw_exit_thrown&) {
    }
    zp_reset_run();
    return 0;
}
