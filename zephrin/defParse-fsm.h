// The definitions parser: a table-driven state machine over the tokens of
// the definitions lexer, building the definition tree as it goes.
#pragma once

#include "defLoad.h"

// Tokens of the definitions lexer; also the parser's events.
enum te_dp_event {
    DP_EV_ZEPHRIN,
    DP_EV_DEFINITIONS,
    DP_EV_END,
    DP_EV_VAR_NAME,
    DP_EV_OTHER_NAME,
    DP_EV_STRING,
    DP_EV_HERE_STRING,
    DP_EV_DELETE_ENT,
    DP_EV_NUMBER,
    DP_EV_LIT_SEMI,
    DP_EV_LIT_EQ,
    DP_EV_LIT_COMMA,
    DP_EV_LIT_O_BRACE,
    DP_EV_LIT_C_BRACE,
    DP_EV_LIT_OPEN_BKT,
    DP_EV_LIT_CLOSE_BKT,
    DP_EV_INVALID
};
#define DP_EVENT_CT 16  // events the table has columns for

enum te_dp_state {
    DP_ST_INIT,
    DP_ST_NEED_DEF,
    DP_ST_NEED_TPL,
    DP_ST_NEED_SEMI,
    DP_ST_NEED_NAME,
    DP_ST_HAVE_NAME,
    DP_ST_NEED_VALUE,
    DP_ST_NEED_IDX,
    DP_ST_NEED_CBKT,
    DP_ST_INDX_NAME,
    DP_ST_HAVE_VALUE,
    DP_ST_INVALID,
    DP_ST_DONE
};
#define DP_STATE_CT 11  // working states

typedef te_dp_state dp_action_t(te_dp_state cur, te_dp_state next, te_dp_event ev);

struct dp_transition_t {
    te_dp_state  next_state;
    dp_action_t* action;  // null: none
};

extern const dp_transition_t dp_trans_table[DP_STATE_CT][DP_EVENT_CT];

// Printed names ("** OUT-OF-RANGE **" past the tables).
const char* dp_state_name(int st);
const char* dp_event_name(int ev);

te_dp_state dp_run_fsm();
// Whether dp_run_fsm reads plain `name = value;` statements on their own
// fast path (on; tests turn it off to compare with the general loop).
extern bool dp_plain_reader;
// Forget the tree root and the block stack (for tests and fuzzing).
void dp_reset();
void dp_invalid_transition(te_dp_state st, te_dp_event ev);

// Parser variables shared with the tree store.
extern char*       pz_new_name;
extern def_ent_t*  curr_ent;
extern def_ent_t** ent_stack;
extern int         ent_stack_depth;
extern int         ent_stack_sz;
extern def_ent_t*  dft_ent_stack[16];
