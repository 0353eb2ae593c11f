// Template-defined macros: DEFINE ... ENDDEF makes a named template; a call
// (a name macro or INVOKE) passes name = value arguments that become
// definitions inside it.  DEBUG writes a trace line.
#pragma once

#include "defLoad.h"
#include "zephrin.h"

// One argument of a call site.  The arguments of a call site are one heap
// array sorted by name: de_next links the first entry of each distinct name
// to the next, equal names are twins (indexes from 0).
struct def_list {
    def_ent_t de;
    char*     pzExpr;  // text evaluated at every call (Scheme or shell), or null
};
typedef struct def_list def_list_t;

// Prepare the argument array of a call site from its text (md_txt_off):
// md_sib_idx the count, md_res the array.  Run once per call site.
void parse_mac_args(templ_t* tpl, macro_t* mac);
