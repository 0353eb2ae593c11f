// Returning the run state of every stage to how a run starts, so that one
// process can run the stages again (tests and fuzzing do).
#include "zephrin.h"

#include <unistd.h>

#include <cstdlib>

#include "defDirect.h"
#include "defFind.h"
#include "defLex.h"
#include "defLoad.h"
#include "defMap.h"
#include "defParse-fsm.h"
#include "expOutput.h"
#include "tpLoad.h"
#include "tpProcess.h"

namespace {

void free_tree(def_ent_t* de) {
    while (de != nullptr) {
        def_ent_t* next = de->de_next;
        for (def_ent_t* t = de; t != nullptr;) {
            def_ent_t* tn = t->de_twin;
            if (t->de_type == VALTYP_BLOCK) free_tree(t->de_val.dvu_entry);
            free_def_ent(t);
            t = tn;
        }
        de = next;
    }
}

void free_contexts(scan_ctx_t* c) {
    while (c != nullptr) {
        scan_ctx_t* n = c->scx_next;
        free(c);
        c = n;
    }
}

// Everything reachable from the root goes back to the pool, then the
// finished scan contexts and whatever was still being scanned.
void reset_defs() {
    def_ent_t* top = (ent_stack[0] != nullptr) ? ent_stack[0]->de_val.dvu_entry : nullptr;
    free_tree(top);
    dp_reset();
    scan_ctx_t* open = (cctx != nullptr && cctx != end_ctx) ? cctx : nullptr;
    for (scan_ctx_t* c = end_ctx; c != nullptr && open != nullptr; c = c->scx_next)
        if (c == open) open = nullptr;
    free_contexts(end_ctx);
    free_contexts(open);
    lex_reset();
    directive_reset();
    data_release_kept();
    root_def_ctx = def_ctx_t{};
    curr_def_ctx = def_ctx_t{};
}

// Outputs still open or suspended: closed and removed.
void reset_outputs() {
    for (int ix = 0; ix < suspendCt; ix++) {
        out_stack_t* stk = pSuspended[ix].pOutDesc;
        if (stk->stk_fp != nullptr) fclose(stk->stk_fp);
        if ((stk->stk_flags & (STKF_SHARED_FILE | STKF_TEMP)) == 0) unlink(stk->stk_fname);
        if ((stk->stk_flags & STKF_STATIC_NAME) == 0) free(const_cast<char*>(stk->stk_fname));
        if (stk->stk_flags & STKF_ALLOCATED) free(stk);
        free(const_cast<char*>(pSuspended[ix].pzSuspendName));
    }
    suspendCt = 0;
    processing_state = PROC_STATE_EMITTING;  // a failed close throws
    try {
        if (cur_fpstack != nullptr) purge_all_outputs();
    } catch (const zp_fatal_exit&) {
    }
    cur_fpstack = nullptr;
    outputDepth = 0;
    while (output_specs != nullptr) {
        out_spec_t* s = output_specs;
        output_specs = s->os_next;
        if (s->os_dealloc_fmt) free(const_cast<char*>(s->os_file_fmt));
        free(s);
    }
}

void reset_templates() {
    processing_state = PROC_STATE_CLEANUP;
    unload_named_tpls();
    last_scm_cmd = nullptr;
}

}  // namespace

void zp_reset_run() {
    reset_outputs();
    reset_templates();
    reset_defs();
    processing_state = PROC_STATE_INIT;
}
