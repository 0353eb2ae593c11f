// Conditional and repeated emission: IF with its ELIF and ELSE clauses,
// WHILE, the truth rule for expression texts, and `set-writable'.
#include "funcIf.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "funcEval.h"
#include "funcFor.h"
#include "functions.h"
#include "tpProcess.h"

// Loads and runs conditional and repeating blocks, and decides which expression texts count as
// true. While a template loads, the IF, ELIF and ELSE loaders share current_if to link the clauses
// through md_sib_idx, and parse_block records where the block ends in md_end_idx. At run time
// mFunc_If follows those links and mFunc_While repeats its body. Both rely on eval_true, which
// evaluates cur_macro, so cur_macro has to be set before each test.
tIfStack current_if = {nullptr, nullptr};

// ---- truth ----

static int text_is_true(const char* t) {
    unsigned char ch = static_cast<unsigned char>(*t);
    // A text that starts with a digit goes by its number: "0" and "00" are false, "10" is true.
    // atoi stops at the first non-digit, so "0x1" and "0.5" are false too.
    if (ch >= '0' && ch <= '9') return t[1] == '\0' ? ch != '0' : atoi(t) != 0;
    switch (ch) {
    case '\0':
        return 0;
    case '#':
        // Just the character after # counts: #f and #false are false, while #t and a lone # are
        // true.
        return t[1] != 'f' && t[1] != 'F';
    case 'f':
    case 'F': {
        // At most five characters are compared, so a prefix of "false" in either case is false
        // ("f", "Fal"), and so is a longer word that begins with it ("falsehood"). "fox" differs
        // at its second letter and is true.
        size_t len = strlen(t);
        if (len > 5) len = 5;
        return strncasecmp(t, "false", len) != 0;
    }
    default:
        return 1;
    }
}

int eval_true() {
    bool allocated;
    const char* res = eval_mac_expr(&allocated);
    int truth = text_is_true(res);
    if (allocated) free(const_cast<char*>(res));
    return truth;
}

// ---- loading ----

static blk_table_t if_table;     // inside IF: ELIF, ELSE, ENDIF
static blk_table_t else_table;   // after ELSE: only ENDIF
static blk_table_t while_table;  // inside WHILE: ENDWHILE

static const blk_row_t if_rows[] = {
    {FTYP_ELIF, mLoad_Elif}, {FTYP_ELSE, mLoad_Else}, {FTYP_ENDIF, mLoad_Ending}};
static const blk_row_t else_rows[] = {{FTYP_ENDIF, mLoad_Ending}};
static const blk_row_t while_rows[] = {{FTYP_ENDWHILE, mLoad_Ending}};

static bool has_arg(const macro_t* mac) { return mac->md_txt_off != 0 && mac->md_res != 0; }

macro_t* mLoad_If(templ_t* tpl, macro_t* mac, const char** p_scan) {
    if (!has_arg(mac)) zp_abend_at("expressionless IF");
    // Nested IF blocks each keep their own clause chain.
    struct saved_if_t {
        // The copy is taken before current_if is overwritten below and put back on return, so an
        // outer IF goes on linking from its own last clause.
        tIfStack saved = current_if;
        ~saved_if_t() { current_if = saved; }
    } saved;
    current_if.pIf = current_if.pElse = mac;

    const load_proc_p_t* table = blk_load_table(&if_table, if_rows, 3);
    mLoad_Expr(tpl, mac, p_scan);
    macro_t* end = parse_block(tpl, mac, p_scan, table, "ENDIF not found");
    // Close the chain by pointing the last clause at the block's end. With IF at record 0, ELIF at
    // 2, ELSE at 4 and the end at 6, the links are 2, 4 and 6.
    current_if.pElse->md_sib_idx = mac->md_end_idx;
    return end;
}

macro_t* mLoad_Elif(templ_t* tpl, macro_t* mac, const char** p_scan) {
    if (!has_arg(mac)) zp_abend_at("expressionless IF");
    mLoad_Expr(tpl, mac, p_scan);
    // A clause's end is known once the next clause is met, so link the previous one before pElse
    // moves on.
    current_if.pElse->md_sib_idx = mac_index(tpl, mac);
    current_if.pElse = mac;
    return mac + 1;
}

macro_t* mLoad_Else(templ_t* tpl, macro_t* mac, const char**) {
    // From here to ENDIF another ELIF or ELSE reaches mLoad_Bogus. The parse_block call still
    // running for the IF puts the outer table back.
    load_proc_table = blk_load_table(&else_table, else_rows, 1);
    current_if.pElse->md_sib_idx = mac_index(tpl, mac);
    current_if.pElse = mac;
    mac->md_txt_off = 0;
    mac->md_res = 0;
    return mac + 1;
}

macro_t* mLoad_While(templ_t* tpl, macro_t* mac, const char** p_scan) {
    if (!has_arg(mac)) zp_abend_at("expressionless WHILE");
    const load_proc_p_t* table = blk_load_table(&while_table, while_rows, 1);
    mLoad_Expr(tpl, mac, p_scan);
    macro_t* end = parse_block(tpl, mac, p_scan, table, "ENDWHILE not found");
    mac->md_sib_idx = mac->md_end_idx;
    return end;
}

// ---- running ----

static void trace_from(templ_t* tpl, macro_t* mac) {
    ZP_TRACE(TRACE_EVERYTHING, "\tfrom %s line %d\n", tpl->td_file, mac->md_line);
}

macro_t* mFunc_If(templ_t* tpl, macro_t* mac) {
    macro_t* end = tpl->td_macros + mac->md_end_idx;
    macro_t* clause = mac;
    for (;;) {
        cur_macro = clause;
        macro_t* next = tpl->td_macros + clause->md_sib_idx;
        bool is_else = clause->md_code == FTYP_ELSE;
        if (is_else || eval_true()) {
            if (OPT_VALUE_TRACE >= TRACE_BLOCK_MACROS) {
                fprintf(trace_fp, "IF expression `%s' on line %d yielded true\n",
                        is_else ? "ELSE clause" : tpl_text(tpl, clause), clause->md_line);
                trace_from(tpl, mac);
            }
            gen_block(tpl, clause + 1, next);
            break;
        }
        // The last clause links to the block's end, so nothing is left to try. A link that does
        // not move forward also stops the search, which keeps the loop from cycling.
        if (next >= end || next <= clause) {
            if (OPT_VALUE_TRACE >= TRACE_BLOCK_MACROS) {
                fprintf(trace_fp, "IF `%s' macro selected no clause\n", tpl_text(tpl, clause));
                trace_from(tpl, mac);
            }
            break;
        }
        clause = next;
    }
    return end;
}

macro_t* mFunc_While(templ_t* tpl, macro_t* mac) {
    macro_t* end = tpl->td_macros + mac->md_end_idx;
    ZP_TRACE(TRACE_BLOCK_MACROS, "WHILE `%s' loop in %s on line %d begins:\n", tpl_text(tpl, mac),
             tpl->td_file, mac->md_line);
    // The body's own jump target: nothing aims BREAK or CONTINUE at it, so
    // they reach the innermost enclosing FOR of this level.
    const char while_env = 0;
    int ct = 0;
    for (;;) {
        // Running the body can change these globals, so they are set again before each test.
        current_tpl = tpl;
        cur_macro = mac;
        scribble_free();
        if (!eval_true()) break;
        // Counted before the body runs, so a pass that is cut short is part of the traced total.
        ct++;
        if (call_gen_block(&while_env, tpl, mac + 1, end) == LOOP_JMP_BREAK) break;
    }
    ZP_TRACE(TRACE_BLOCK_MACROS, "WHILE macro repeated %d times\n", ct);
    trace_from(tpl, mac);
    return end;
}

// ---- set-writable ----

SCM zp_scm_set_writable(SCM set) {
    if (GIVEN_OPT(WRITABLE)) {
        fprintf(trace_fp,
                "Warning: (set-writable) function in %s on line %d:\n"
                "\toverridden by invocation option\n",
                current_tpl != nullptr ? current_tpl->td_file : "",
                cur_macro != nullptr ? cur_macro->md_line : 0);
        return SCM_UNDEFINED;
    }
    // The state the read-only rule of closed outputs reads.
    fw_desc_t& d = DESC(WRITABLE);
    // Each branch clears the flag that the other sets, so both are never on together. This is
    // Scheme's truth test, not text_is_true: the number 0 counts as true here.
    if (scm_is_false(set))
        d.state = (d.state & ~FWS_SET) | FWS_DISABLED;
    else
        d.state = (d.state | FWS_SET) & ~FWS_DISABLED;
    return SCM_UNDEFINED;
}
