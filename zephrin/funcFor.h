// FOR loops: the loop state of each active loop, the invocation levels
// that hold them, and the Scheme procedures that ask about or set up the
// loop being run.
#pragma once

#include <libguile.h>

#include "zephrin.h"

// The `for_from` / `for_to` marker of an end not set by the range text.
#define FOR_UNSET_LIMIT 0x7BAD0BAD

// One active FOR loop.
struct for_state {
    int         for_loading;   // 1 while the range form's Scheme text is evaluated
    int         for_from;      // first index, or FOR_UNSET_LIMIT
    int         for_to;        // last index, or FOR_UNSET_LIMIT
    int         for_by;        // step; 0: on to the next index that has a value
    int         for_index;     // the current index
    char*       for_sep_str;   // separator (own heap copy) or null
    char*       for_name;      // iterator name (in the template's pool)
    int         for_islast;    // non-zero during the last iteration
    int         for_isfirst;   // non-zero during the first iteration
    int         for_not_found; // non-zero when the current index has no value
    // Jump target identity of BREAK and CONTINUE for this loop: the value a
    // zp_loop_jump must carry in `target` to end up at this loop.  Stable
    // for the life of the loop (it is not the address of this record, which
    // moves when the level's array grows).
    const void* for_env;
};
typedef struct for_state for_state_t;

// One level of macro invocation (the root, a DEFINEd macro call, an
// INCLUDE).  BREAK and CONTINUE act on the innermost loop of the current
// level only.
struct ivk_info {
    struct ivk_info* ii_prev;      // enclosing level (null at the root)
    int              ii_depth;     // 0 at the root
    // Jump target identity of RETURN: the `target` a zp_return_jump must
    // carry to end this level's gen_new_block.
    const void*      ii_env;
    int              ii_for_depth; // active loops at this level
    int              ii_for_alloc; // capacity of ii_for_data
    for_state_t*     ii_for_data;  // heap array of loop states, innermost last
};
typedef struct ivk_info ivk_info_t;

enum loop_jmp_type_t {
    LOOP_JMP_OKAY  = 0,  // body ended normally
    LOOP_JMP_NEXT  = 1,  // CONTINUE
    LOOP_JMP_BREAK = 2   // BREAK
};

extern ivk_info_t  root_ivk_info;
extern ivk_info_t* curr_ivk_info;
// The loop being set up or run.
extern for_state_t* for_state;

// Push a zeroed loop state (for_isfirst set) onto the current level.
for_state_t* new_for_context();
// Pop one loop state; with `everything`, or when the level has no loop
// left, free the level's array.
void free_for_context(int everything);
// Without a name (not a string), the innermost loop of the innermost level
// that has loops; with a name, the innermost loop of that iterator name,
// this level first, then the enclosing levels.  Null when none.
for_state_t* find_for_state(SCM which);

// Run the records from `mac` up to `end_mac` as a loop body whose BREAK and
// CONTINUE target is `jbuf` (a loop's for_env): LOOP_JMP_OKAY when the
// body ended or was left by CONTINUE, LOOP_JMP_BREAK when left by BREAK.
// Run the records of `tpl` in a new invocation level, ended early by
// RETURN.  Both belong to the control-flow macros.
loop_jmp_type_t call_gen_block(const void* jbuf, templ_t* tpl, macro_t* mac, macro_t* end_mac);
void gen_new_block(templ_t* tpl);

// ---- Scheme procedures ----
SCM zp_scm_first_for_p(SCM which);
SCM zp_scm_last_for_p(SCM which);
SCM zp_scm_found_for_p(SCM which);
SCM zp_scm_for_index(SCM which);
SCM zp_scm_for_from(SCM from);
SCM zp_scm_for_to(SCM to);
SCM zp_scm_for_by(SCM by);
SCM zp_scm_for_sep(SCM sep);
