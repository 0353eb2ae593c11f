// The macro function tables: loaders (load time), handlers (run time) and
// unloaders, all indexed by mac_func_t, the signatures every macro function
// implements, and the generic block mechanism block loaders build on.
#pragma once

#include "zephrin.h"

typedef macro_t* (*load_proc_p_t)(templ_t* tpl, macro_t* mac, const char** p_scan);
typedef macro_t* (*hdlr_proc_p_t)(templ_t* tpl, macro_t* mac);
typedef void (*unload_proc_p_t)(macro_t* mac);

// Per-code tables.  A code of FUNC_CT or more (a CASE selection code) runs,
// loads and traces as FTYP_BOGUS and unloads as FTYP_SELECT.
extern const load_proc_p_t base_load_table[FUNC_CT];
extern const hdlr_proc_p_t load_procs[FUNC_CT];
extern const unload_proc_p_t unload_procs[FUNC_CT];
// The loader table in force: base_load_table outside any block.
extern const load_proc_p_t* load_proc_table;

// Printable name of a code for messages and traces ("Bogus" for codes of
// FUNC_CT or more).
inline const char* mac_func_name(int code) {
    return (code >= 0 && code < FUNC_CT) ? zp_fun_names[code] : zp_fun_names[FTYP_BOGUS];
}

// State read by the RETURN loader.
extern int defining_macro;         // 1 while a DEFINE body is being loaded
extern unsigned int include_depth; // INCLUDEs being run

// ---- loaders ----
macro_t* mLoad_Unknown(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Comment(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Bogus(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Leave(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Ending(templ_t* tpl, macro_t* mac, const char** p_scan);
// Stand-in loader for macro functions not built yet: keeps the record and
// its text, so running it reaches mFunc_Bogus.
macro_t* mLoad_Pending(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Expr(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_For(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_If(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Elif(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Else(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_While(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Case(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Select(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Define(templ_t* tpl, macro_t* mac, const char** p_scan);
macro_t* mLoad_Debug(templ_t* tpl, macro_t* mac, const char** p_scan);

// ---- handlers ----
macro_t* mFunc_Text(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Bogus(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Unknown(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Expr(templ_t* tpl, macro_t* mac);
macro_t* mFunc_For(templ_t* tpl, macro_t* mac);
macro_t* mFunc_If(templ_t* tpl, macro_t* mac);
macro_t* mFunc_While(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Case(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Define(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Invoke(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Include(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Debug(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Break(templ_t* tpl, macro_t* mac);
macro_t* mFunc_Return(templ_t* tpl, macro_t* mac);

// ---- unloaders ----
void mUnload_Define(macro_t* mac);
void mUnload_For(macro_t* mac);
void mUnload_Select(macro_t* mac);

// ---- the generic block mechanism ----
//
// A block loader (IF, WHILE, FOR, CASE, DEFINE) keeps one blk_table_t per
// loader table it needs, filled from base_load_table with its own rows on
// first use; then it loads its own argument and calls parse_block for its
// body.  Inside the block the closing code maps to mLoad_Ending.

struct blk_row_t {
    mac_func_t    code;
    load_proc_p_t proc;
};
struct blk_table_t {
    load_proc_p_t procs[FUNC_CT];
    bool          built;
};

// The loader table `tbl`: base_load_table with `rows` applied (built once).
const load_proc_p_t* blk_load_table(blk_table_t* tbl, const blk_row_t* rows, int row_ct);

// Parse the body of block macro `mac` (its argument already loaded) with
// `table` in force, from *p_scan.  A body that reaches the end of the text
// without its closing macro is fatal with `missing_msg`.  Sets
// mac->md_end_idx to the first record after the block, restores the loader
// table and returns that record; *p_scan is left after the closing macro.
macro_t* parse_block(templ_t* tpl, macro_t* mac, const char** p_scan,
                     const load_proc_p_t* table, const char* missing_msg);

// Index of `mac` in tpl->td_macros.
inline int mac_index(const templ_t* tpl, const macro_t* mac) {
    return static_cast<int>(mac - tpl->td_macros);
}

// ---- the text pool of a template being loaded ----

// Copy `len` bytes of `text` and a NUL to the pool; returns its offset.
uintptr_t pool_add(templ_t* tpl, const char* text, size_t len);
// The text at pool offset `off`.
inline char* pool_text(const templ_t* tpl, uintptr_t off) { return tpl->td_text + off; }
