// Shared by the zephrin fuzz targets: returning a definitions run to the
// pool, and the template text an input stands for.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "defFind.h"
#include "defLex.h"
#include "defLoad.h"
#include "defParse-fsm.h"
#include "zephrin.h"

inline void fuzz_free_tree(def_ent_t* de) {
    while (de != nullptr) {
        def_ent_t* next = de->de_next;
        for (def_ent_t* t = de; t != nullptr;) {
            def_ent_t* tn = t->de_twin;
            if (t->de_type == VALTYP_BLOCK) fuzz_free_tree(t->de_val.dvu_entry);
            free_def_ent(t);
            t = tn;
        }
        de = next;
    }
}

inline void fuzz_free_contexts(scan_ctx_t* c) {
    while (c != nullptr) {
        scan_ctx_t* n = c->scx_next;
        free(c);
        c = n;
    }
}

// Everything reachable from the root goes back to the pool, then the
// finished scan contexts and whatever was still being scanned.
inline void fuzz_release_defs() {
    def_ent_t* top = (ent_stack[0] != nullptr) ? ent_stack[0]->de_val.dvu_entry : nullptr;
    fuzz_free_tree(top);
    dp_reset();
    scan_ctx_t* open = (cctx != nullptr && cctx != end_ctx) ? cctx : nullptr;
    for (scan_ctx_t* c = end_ctx; c != nullptr && open != nullptr; c = c->scx_next)
        if (c == open) open = nullptr;
    fuzz_free_contexts(end_ctx);
    fuzz_free_contexts(open);
    lex_reset();
}

// The first byte picks a header (a pair of markers), the rest is the
// template body; NUL-terminated.  Empty for an empty input.
inline std::vector<char> fuzz_tpl_text(const uint8_t* data, size_t size) {
    static const char* const headers[] = {
        "[+ zephrin5 template +]\n", "{ zephrin5 template }\n",
        "<<< zephrin5 template >>>", "{= zephrin5 template =}\\\n",
        "[# zephrin5 template #]\n",
    };
    std::vector<char> buf;
    if (size == 0) return buf;
    std::string text = headers[data[0] % (sizeof(headers) / sizeof(headers[0]))];
    text.append(reinterpret_cast<const char*>(data + 1), size - 1);
    buf.assign(text.begin(), text.end());
    buf.push_back('\0');
    return buf;
}
