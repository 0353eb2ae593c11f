// Shared set-up for the definitions tests: parse a text into the tree and
// show the tree compactly.
#pragma once

#include <gtest/gtest.h>
#include <libguile.h>

#include <cstring>
#include <string>

#include "defDirect.h"
#include "defFind.h"
#include "defLex.h"
#include "defLoad.h"
#include "defParse-fsm.h"
#include "zephrin.h"

namespace defs_test {

inline void init_once() {
    static bool done = false;
    if (done) return;
    done = true;
    // The threadsafe style runs each death test in a freshly started copy of the program instead
    // of a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    trace_fp = stderr;
    scm_init_guile();
    scribble_init();
    // Makes '_', '-' and '^' equal in name comparisons; the foo-bar and Foo_Bar twins depend on
    // it.
    option_strequate("_-^");
}

// Start a definitions text as the outermost context.
inline void start_text(const std::string& text, const char* fname = "test.def") {
    init_once();
    // These states are global and outlast a parse, so they are cleared before the new text becomes
    // current.
    lex_reset();
    dp_reset();
    directive_reset();
    scan_ctx_t* ctx = new_scan_ctx(text.size(), fname, 1);
    memcpy(ctx->scx_data, text.data(), text.size());
    base_ctx = cctx = ctx;
    processing_state = PROC_STATE_LOAD_DEFS;
}

// Parse `text` and return the first top-level entry.
inline def_ent_t* parse_text(const std::string& text) {
    start_text(text);
    te_dp_state st = dp_run_fsm();
    EXPECT_EQ(st, DP_ST_DONE);
    // Tests hand curr_def_ctx to the lookups after a parse, so it has to show the root's entries.
    curr_def_ctx = root_def_ctx;
    return root_def_ctx.dcx_defent;
}

// "name[index]=text" or "name[index]={...}", entries separated by " ".
inline std::string dump(const def_ent_t* first) {
    std::string out;
    // de_next leads from one name's head to the next, de_twin through the entries that share a
    // name. A block is dumped by recursion; an entry that is neither block nor text shows just its
    // name and index.
    for (const def_ent_t* h = first; h != nullptr; h = h->de_next) {
        for (const def_ent_t* t = h; t != nullptr; t = t->de_twin) {
            if (!out.empty()) out += ' ';
            out += std::string(t->de_name) + "[" + std::to_string(t->de_index) + "]";
            if (t->de_type == VALTYP_BLOCK)
                out += "={" + dump(t->de_val.dvu_entry) + "}";
            else if (t->de_type == VALTYP_TEXT)
                out += "=" + std::string(t->de_val.dvu_text);
        }
    }
    return out;
}

// The first broken twin link in the tree at `first`, or "".
inline std::string link_fault(const def_ent_t* first) {
    // Follows each twin chain forwards and checks the backward link at every step. Indexes must
    // rise strictly, so equal ones are a fault too.
    for (const def_ent_t* h = first; h != nullptr; h = h->de_next) {
        std::string at = std::string(h->de_name) + ": ";
        if (def_prev_twin(h) != nullptr) return at + "the head has a previous twin";
        const def_ent_t* prev = h;
        for (const def_ent_t* t = h->de_twin; t != nullptr; prev = t, t = t->de_twin) {
            if (def_prev_twin(t) != prev) return at + "wrong previous twin";
            if (t->de_index <= prev->de_index) return at + "indexes out of order";
        }
        // By now prev is the last twin, or the head itself if it stands alone.
        if (def_last_twin(h) != prev) return at + "wrong last twin";
        // A head has de_ptwin set exactly when it has a twin; a lone entry has both null.
        if ((h->de_ptwin == nullptr) != (h->de_twin == nullptr)) return at + "last twin slot";
        for (const def_ent_t* t = h; t != nullptr; t = t->de_twin)
            if (t->de_type == VALTYP_BLOCK) {
                std::string inner = link_fault(t->de_val.dvu_entry);
                if (!inner.empty()) return inner;
            }
    }
    return "";
}

inline void set_defines(std::initializer_list<const char*> defs) {
    // Replaces the whole list and keeps count and state in step with it; with no names the option
    // looks as if it had not been given.
    fw_desc_t& d = DESC(DEFINE);
    d.stack.clear();
    for (const char* s : defs) d.stack.emplace_back(s);
    d.count = static_cast<int>(d.stack.size());
    d.state = d.stack.empty() ? 0u : unsigned(FWS_SET);
}

}  // namespace defs_test
