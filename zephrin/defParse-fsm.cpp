// The definitions parser state machine.
#include "defParse-fsm.h"

#include <array>
#include <cstring>

#include "defFind.h"
#include "defLex.h"
#include "zephrin.h"

// Reads definitions-language tokens and builds the entry tree as it goes. dp_run_fsm looks up the
// state and token in dp_trans_table and runs the action found there until a state past the working
// ones is reached; dp_run_plain takes simple statements through the same table with less scanning
// work. The actions share pz_new_name, the name waiting to be inserted, curr_ent, the entry being
// given a value, and ent_stack, the open blocks with the root entry at the bottom. The root's list
// is handed to root_def_ctx only at the end of the input.
char* pz_new_name = nullptr;
def_ent_t* curr_ent = nullptr;
def_ent_t* dft_ent_stack[16];
// Points at the static array or at memory from fw_malloc. Comparing it with dft_ent_stack decides
// whether it is freed, so a borrowed stack must be taken out before dp_reset runs.
def_ent_t** ent_stack = dft_ent_stack;
int ent_stack_depth = 0;
int ent_stack_sz = 16;

// The root entry: no name, no type; its value is the top-level list.
static def_ent_t seed;
static char empty_text[1] = "";

static const char* const dp_state_names[DP_STATE_CT] = {
    "init", "need_def", "need_tpl", "need_semi", "need_name", "have_name",
    "need_value", "need_idx", "need_cbkt", "indx_name", "have_value"};

static const char* const dp_event_names[DP_EV_INVALID + 1] = {
    "zephrin", "definitions", "End-Of-File", "var_name", "other_name", "string",
    "here_string", "delete_ent", "number", ";", "=", ",", "{", "}", "[", "]", "invalid"};

const char* dp_state_name(int st) {
    return (st >= 0 && st < DP_STATE_CT) ? dp_state_names[st] : "** OUT-OF-RANGE **";
}

const char* dp_event_name(int ev) {
    return (ev >= 0 && ev <= DP_EV_INVALID) ? dp_event_names[ev] : "** OUT-OF-RANGE **";
}

void dp_invalid_transition(te_dp_state st, te_dp_event ev) {
    put_oops_pfx();
    fprintf(stderr, "FSM Error:  in state %d (%s), event %d (%s) is invalid\n", st,
            dp_state_name(st), ev, dp_event_name(ev));
}

static void trace_ent(def_ent_t* de) {
    if (OPT_VALUE_TRACE >= TRACE_EXPRESSIONS) print_ent(de);
}

// ---- actions ---------------------------------------------------------------

static te_dp_state dp_do_invalid(te_dp_state cur, te_dp_state, te_dp_event ev) {
    dp_invalid_transition(cur, ev);
    yyerror("invalid transition");
}

static te_dp_state dp_do_tpl_name(te_dp_state, te_dp_state next, te_dp_event) {
    // The first header sets dcx_defent to the seed, so a later one in the same input finds it
    // non-null and leaves the tree, the open blocks and the template name alone.
    if (root_def_ctx.dcx_defent != nullptr) return next;  // a repeated header
    root_def_ctx.dcx_defent = &seed;
    if (!HAVE_OPT(OVERRIDE_TPL)) tpl_fname = token_str;
    if (ent_stack != dft_ent_stack) free(ent_stack);
    ent_stack = dft_ent_stack;
    ent_stack_sz = 16;
    ent_stack_depth = 0;
    ent_stack[0] = &seed;
    return next;
}

static te_dp_state dp_do_need_name_var_name(te_dp_state, te_dp_state next, te_dp_event) {
    // The name is only held here, as the next token decides how it is inserted: '=' or ';' without
    // an index, '[' with one.
    pz_new_name = token_str;
    return next;
}

static te_dp_state dp_do_have_name_lit_eq(te_dp_state, te_dp_state next, te_dp_event) {
    number_and_insert_ent(pz_new_name, nullptr);
    return next;
}

static te_dp_state dp_do_indexed_name(te_dp_state, te_dp_state next, te_dp_event) {
    number_and_insert_ent(pz_new_name, token_str);
    return next;
}

static te_dp_state dp_do_empty_val(te_dp_state cur, te_dp_state next, te_dp_event) {
    // For `a;` nothing has been inserted yet; for `a[3];` dp_do_indexed_name has already made the
    // entry, so it must not be inserted again.
    if (cur == DP_ST_HAVE_NAME) number_and_insert_ent(pz_new_name, nullptr);
    curr_ent->de_val.dvu_text = empty_text;
    curr_ent->de_type = VALTYP_TEXT;
    trace_ent(curr_ent);
    return next;
}

static te_dp_state dp_do_str_value(te_dp_state, te_dp_state next, te_dp_event ev) {
    if (curr_ent->de_type == VALTYP_BLOCK) yyerror("assigning a text value to block name");
    curr_ent->de_val.dvu_text = token_str;
    curr_ent->de_type = VALTYP_TEXT;
    trace_ent(curr_ent);
    if (ev == DP_EV_HERE_STRING) curr_ent->de_line++;
    return next;
}

static te_dp_state dp_do_start_block(te_dp_state, te_dp_state next, te_dp_event) {
    if (curr_ent->de_type == VALTYP_TEXT) yyerror("assigning a block value to text name");
    curr_ent->de_type = VALTYP_BLOCK;
    trace_ent(curr_ent);
    // Slot 0 is the root, so the 16 static slots hold 15 nested blocks; the 16th makes the stack
    // grow to 24, and later to 36. The first growth has to copy, because the static array cannot
    // be passed to realloc.
    if (++ent_stack_depth >= ent_stack_sz) {
        int new_sz = ent_stack_sz + ent_stack_sz / 2;
        if (ent_stack == dft_ent_stack) {
            def_ent_t** p = static_cast<def_ent_t**>(fw_malloc(new_sz * sizeof(def_ent_t*)));
            memcpy(p, dft_ent_stack, sizeof(dft_ent_stack));
            ent_stack = p;
        } else {
            ent_stack = static_cast<def_ent_t**>(fw_realloc(ent_stack, new_sz * sizeof(def_ent_t*)));
        }
        ent_stack_sz = new_sz;
    }
    ent_stack[ent_stack_depth] = curr_ent;
    curr_ent = nullptr;
    return next;
}

static te_dp_state dp_do_end_block(te_dp_state, te_dp_state next, te_dp_event) {
    if (ent_stack_depth < 1) yyerror("Too many close braces");
    // The closed block becomes curr_ent again, so that in `a = { ... }, { ... };` the comma can
    // reuse its name in dp_do_next_val.
    curr_ent = ent_stack[ent_stack_depth--];
    return next;
}

static te_dp_state dp_do_next_val(te_dp_state, te_dp_state next, te_dp_event) {
    number_and_insert_ent(curr_ent->de_name, nullptr);
    return next;
}

static te_dp_state dp_do_need_value_delete_ent(te_dp_state, te_dp_state next, te_dp_event) {
    // The table goes on to need_name, which has no move for ';', so the delete token also closes
    // the statement.
    delete_ent(curr_ent);
    curr_ent = nullptr;
    return next;
}

static te_dp_state dp_do_need_name_end(te_dp_state, te_dp_state next, te_dp_event) {
    if (ent_stack_depth != 0) yyerror("definition blocks were left open");
    if (ent_stack != dft_ent_stack) {
        free(ent_stack);
        ent_stack = dft_ent_stack;
        ent_stack_sz = 16;
    }
    // The end of input is accepted only in need_name, so no statement is half read here. Until now
    // dcx_defent was the seed itself; from here on it is the seed's list.
    root_def_ctx.dcx_defent = seed.de_val.dvu_entry;
    return next;
}

// ---- the table -------------------------------------------------------------

#define INV {DP_ST_INVALID, dp_do_invalid}
// One cell: the next state and its action, nullptr for a bare move. dp_step indexes by enum value,
// so rows and columns must stay in enum order. `a[2] = "x";` walks need_name, have_name, need_idx,
// need_cbkt, indx_name, need_value, have_value and back to need_name.
#define TR(st, act) {st, act}

// Columns: ZEPHRIN DEFINITIONS END VAR_NAME OTHER_NAME STRING HERE_STRING
// DELETE_ENT NUMBER ; = , { } [ ]
const dp_transition_t dp_trans_table[DP_STATE_CT][DP_EVENT_CT] = {
    /* init */
    {TR(DP_ST_NEED_DEF, nullptr), INV, INV, INV, INV, INV, INV, INV, INV, INV, INV, INV, INV,
     INV, INV, INV},
    /* need_def */
    {INV, TR(DP_ST_NEED_TPL, nullptr), INV, INV, INV, INV, INV, INV, INV, INV, INV, INV, INV,
     INV, INV, INV},
    /* need_tpl */
    {INV, INV, INV, TR(DP_ST_NEED_SEMI, dp_do_tpl_name), TR(DP_ST_NEED_SEMI, dp_do_tpl_name),
     TR(DP_ST_NEED_SEMI, dp_do_tpl_name), INV, INV, INV, INV, INV, INV, INV, INV, INV, INV},
    /* need_semi */
    {INV, INV, INV, INV, INV, INV, INV, INV, INV, TR(DP_ST_NEED_NAME, nullptr), INV, INV, INV,
     INV, INV, INV},
    /* need_name */
    {TR(DP_ST_NEED_DEF, nullptr), INV, TR(DP_ST_DONE, dp_do_need_name_end),
     TR(DP_ST_HAVE_NAME, dp_do_need_name_var_name), INV, INV, INV, INV, INV, INV, INV, INV, INV,
     TR(DP_ST_HAVE_VALUE, dp_do_end_block), INV, INV},
    /* have_name */
    {INV, INV, INV, INV, INV, INV, INV, INV, INV, TR(DP_ST_NEED_NAME, dp_do_empty_val),
     TR(DP_ST_NEED_VALUE, dp_do_have_name_lit_eq), INV, INV, INV, TR(DP_ST_NEED_IDX, nullptr),
     INV},
    /* need_value */
    {INV, INV, INV, TR(DP_ST_HAVE_VALUE, dp_do_str_value), TR(DP_ST_HAVE_VALUE, dp_do_str_value),
     TR(DP_ST_HAVE_VALUE, dp_do_str_value), TR(DP_ST_HAVE_VALUE, dp_do_str_value),
     TR(DP_ST_NEED_NAME, dp_do_need_value_delete_ent), TR(DP_ST_HAVE_VALUE, dp_do_str_value),
     INV, INV, INV, TR(DP_ST_NEED_NAME, dp_do_start_block), INV, INV, INV},
    /* need_idx */
    {INV, INV, INV, TR(DP_ST_NEED_CBKT, dp_do_indexed_name), INV, INV, INV, INV,
     TR(DP_ST_NEED_CBKT, dp_do_indexed_name), INV, INV, INV, INV, INV, INV, INV},
    /* need_cbkt */
    {INV, INV, INV, INV, INV, INV, INV, INV, INV, INV, INV, INV, INV, INV, INV,
     TR(DP_ST_INDX_NAME, nullptr)},
    /* indx_name */
    {INV, INV, INV, INV, INV, INV, INV, INV, INV, TR(DP_ST_NEED_NAME, dp_do_empty_val),
     TR(DP_ST_NEED_VALUE, nullptr), INV, INV, INV, INV, INV},
    /* have_value */
    {INV, INV, INV, INV, INV, INV, INV, INV, INV, TR(DP_ST_NEED_NAME, nullptr), INV,
     TR(DP_ST_NEED_VALUE, dp_do_next_val), INV, INV, INV, INV},
};

// One transition, its action run.
static te_dp_state dp_step(te_dp_state st, te_dp_event ev) {
    // DP_EV_INVALID has no column in the table, so it must be caught before the lookup.
    if (ev >= DP_EV_INVALID) return dp_do_invalid(st, DP_ST_INVALID, ev);
    const dp_transition_t& tr = dp_trans_table[st][ev];
    return tr.action != nullptr ? tr.action(st, tr.next_state, ev) : tr.next_state;
}

// Characters that begin a token lex_plain_token reads, by where the token
// stands: a name starts with a letter, a digit or an underscore; a value
// may also start with a quote.
enum : unsigned char { PLAIN_NAME = 1, PLAIN_VALUE = 2 };
static constexpr std::array<unsigned char, 256> plain_first = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 'a'; c <= 'z'; c++) t[c] = t[c - 'a' + 'A'] = PLAIN_NAME | PLAIN_VALUE;
    for (int c = '0'; c <= '9'; c++) t[c] = PLAIN_NAME | PLAIN_VALUE;
    t['_'] = PLAIN_NAME | PLAIN_VALUE;
    // A quote opens a value but not a name, so a quoted string where a name belongs goes to the
    // general loop and is refused by the table.
    t['"'] = t['\''] = PLAIN_VALUE;
    return t;
}();

// Most of a definitions file is statements `name = value;` with a name or
// a quoted string for the value.  From need_name they are read here, each
// token as yylex would read it and each transition through the table, but
// without the scanner's general dispatch; at any other kind of token the
// state reached goes back to the general loop.
// The next token when it is a name or value of `kind` (by its first
// character), read; else false.
static inline bool take_plain(unsigned char kind) {
    // The skip is stored even when the token is refused, so yylex goes on at the token itself.
    char* p = cctx->scx_scan = lex_skip_space(cctx->scx_scan);
    if ((plain_first[static_cast<unsigned char>(*p)] & kind) == 0) return false;
    cctx->scx_scan = lex_plain_token(p);
    return true;
}

// The next token when it is the punctuation mark `ch` (event `ev`), ended
// as the scanner ends it; else false.
static inline bool take_punct(char ch, te_dp_event ev) {
    char* p = cctx->scx_scan = lex_skip_space(cctx->scx_scan);
    // A match overwrites the mark with NUL, so the scan pointer has to move past it; without a
    // match the mark is left for yylex.
    if (*p != ch) return false;
    *p = '\0';
    token_code = ev;
    cctx->scx_scan = p + 1;
    return true;
}

static te_dp_state dp_run_plain() {
    te_dp_state st = DP_ST_NEED_NAME;
    for (;;) {
        // st changes only when a token was taken, so on return it is the state for the next unread
        // token. For `a = {` the name and '=' are used up and need_value comes back, leaving '{'
        // to yylex.
        if (!take_plain(PLAIN_NAME) || (st = dp_step(st, token_code)) != DP_ST_HAVE_NAME) return st;
        if (!take_punct('=', DP_EV_LIT_EQ) || (st = dp_step(st, token_code)) != DP_ST_NEED_VALUE) return st;
        if (!take_plain(PLAIN_VALUE) || (st = dp_step(st, token_code)) != DP_ST_HAVE_VALUE) return st;
        if (!take_punct(';', DP_EV_LIT_SEMI) || (st = dp_step(st, token_code)) != DP_ST_NEED_NAME) return st;
    }
}

bool dp_plain_reader = true;

te_dp_state dp_run_fsm() {
    te_dp_state st = DP_ST_INIT;
    while (st < DP_ST_INVALID) {
        // dp_run_plain may return need_name without reading a token, at '}' for instance; the
        // general step below then takes one, so the loop moves on.
        if (st == DP_ST_NEED_NAME && dp_plain_reader && (st = dp_run_plain()) >= DP_ST_INVALID) break;
        st = dp_step(st, yylex());
    }
    return st;
}

void dp_reset() {
    memset(&seed, 0, sizeof(seed));
    // With this null, the next header counts as the first and sets up the tree again.
    root_def_ctx.dcx_defent = nullptr;
    root_def_ctx.dcx_prev = nullptr;
    if (ent_stack != dft_ent_stack) free(ent_stack);
    ent_stack = dft_ent_stack;
    ent_stack_sz = 16;
    ent_stack_depth = 0;
    ent_stack[0] = &seed;
    curr_ent = nullptr;
    pz_new_name = nullptr;
}
