// CASE selection: loading a CASE block and its clauses, choosing the first
// clause whose test the sample passes, the clause regular expressions
// (compiled once, on first use), and the sixteen Scheme comparisons.
#include "funcCase.h"

#include <cstdlib>
#include <cstring>
#include <regex.h>

#include "defLoad.h"
#include "expGuile.h"
#include "funcEval.h"
#include "functions.h"
#include "tpProcess.h"

// Parses CASE blocks into a chain of clauses, runs them, and offers the same comparisons to
// Scheme. While loading, mLoad_Case sets up the shared current_case and each mLoad_Select appends
// itself to the chain through md_sib_idx, leaving a selection code, a value and regex flags in its
// macro. At run time mFunc_Case evaluates the sample once, walks that chain, and uses the low bits
// of each code to pick a matching procedure. The regex procedures find their clause through
// cur_macro, so it must be set before they are called. The Scheme procedures share the comparison
// helpers but compile their expressions on every call.
tCaseStack current_case = {nullptr, nullptr};

// The sample comes first and the clause value second. Swapping them would still compile, yet would
// reverse the prefix, suffix and containment tests.
typedef tSuccess (*select_proc_t)(const char* sample, const char* value);

// ---- regular expressions ------------------------------------------------------

// Compile `re_text` into `re`; a bad expression ends the run.
static void compile_re(regex_t* re, const char* re_text, int flags) {
    int rc = regcomp(re, re_text, flags);
    if (rc == 0) return;
    char err[256];
    regerror(rc, re, err, sizeof(err));
    put_oops_pfx();
    fprintf(stderr, "Invalid regular expression:  error %d (%s):\n%s", rc, err, re_text);
    zp_abend_at("Bad regular expression");
}

// The compiled expression of the current clause, made on its first use.
static regex_t* clause_re(const char* value) {
    // The clause is taken from cur_macro, not passed in, so value must belong to that same macro.
    // Once md_pvt is set, value is no longer looked at.
    macro_t* mac = cur_macro;
    if (mac->md_pvt == nullptr) {
        // After loading, md_res holds the regcomp flags that mLoad_Select stored there, no longer
        // a text length.
        int flags = static_cast<int>(mac->md_res);
        if (mac->md_code == FTYP_SELECT_MATCH_FULL)
            ZP_TRACE(TRACE_EVERYTHING, "Compiling '%s' with bits 0x%lX\n", value,
                     static_cast<unsigned long>(flags));
        regex_t* re = static_cast<regex_t*>(fw_malloc(sizeof(regex_t)));
        // Owns the raw block until compilation succeeds, so that leaving compile_re by an
        // exception does not leak it.
        struct guard_t {
            regex_t* p;
            ~guard_t() { free(p); }
        } guard{re};
        compile_re(re, value, flags);
        // Ownership passes to the macro here; without this reset the guard would free the block
        // that md_pvt is about to keep. mUnload_Select releases it later.
        guard.p = nullptr;
        mac->md_pvt = re;
    }
    return static_cast<regex_t*>(mac->md_pvt);
}

// The leftmost match of `re` in `sample`: false when there is none.
static bool leftmost(const regex_t* re, const char* sample, regmatch_t* m) {
    return regexec(re, sample, 1, m, 0) == 0;
}

// Anchoring tests on the leftmost match.
enum { ANCHOR_NONE = 0, ANCHOR_START = 1, ANCHOR_END = 2, ANCHOR_FULL = 3 };
// The expression is not rewritten with anchors; the offsets of its one leftmost match are checked
// instead. For b+ in "abb" the match runs from 1 to 3, which passes ANCHOR_END (3 is the length)
// but fails ANCHOR_START. No later match is tried: b in "bab" matches 0 to 1 and fails ANCHOR_END.
// ANCHOR_FULL has both bits set, so both tests apply.
static bool match_anchored(const regex_t* re, const char* sample, int anchor) {
    regmatch_t m;
    if (!leftmost(re, sample, &m)) return false;
    if ((anchor & ANCHOR_START) && m.rm_so != 0) return false;
    if ((anchor & ANCHOR_END) && static_cast<size_t>(m.rm_eo) != strlen(sample)) return false;
    return true;
}

// ---- comparisons shared by the clauses and the Scheme procedures ----------------

static bool ends_with(const char* s, const char* v, bool eqv) {
    size_t sl = strlen(s), vl = strlen(v);
    // Must precede the subtraction below, since sl - vl is unsigned and would wrap. With "main.c"
    // and ".c" the lengths are 6 and 2, so the comparison starts at offset 4. An empty v matches
    // any s.
    if (sl < vl) return false;
    return eqv ? option_streqvcmp(s + sl - vl, v) == 0 : strcmp(s + sl - vl, v) == 0;
}

// An upper-cased copy in scratch memory (letters a to z only).
static char* upcase_copy(const char* s) {
    size_t len = strlen(s);
    char* r = scribble_get(len);
    for (size_t i = 0; i <= len; i++) {
        char c = s[i];
        r[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return r;
}

// ---- matching procedures ------------------------------------------------------------

static tSuccess ok(bool b) { return b ? SUCCESS : FAILURE; }

static tSuccess Select_Compare_Full(const char* s, const char* v) { return ok(strcmp(s, v) == 0); }
static tSuccess Select_Compare_End(const char* s, const char* v) { return ok(ends_with(s, v, false)); }
static tSuccess Select_Compare_Start(const char* s, const char* v) {
    // Only the first strlen(v) characters count, so an empty value matches every sample.
    return ok(strncmp(s, v, strlen(v)) == 0);
}
static tSuccess Select_Compare(const char* s, const char* v) { return ok(strstr(s, v) != nullptr); }
static tSuccess Select_Equivalent_Full(const char* s, const char* v) {
    return ok(option_streqvcmp(s, v) == 0);
}
static tSuccess Select_Equivalent_End(const char* s, const char* v) { return ok(ends_with(s, v, true)); }
static tSuccess Select_Equivalent_Start(const char* s, const char* v) {
    return ok(option_strneqvcmp(s, v, static_cast<int>(strlen(v))) == 0);
}
// The value was upper-cased when the clause was loaded.
static tSuccess Select_Equivalent(const char* s, const char* v) {
    // Only the sample needs folding here. Containment folds just the letters a to z, instead of
    // calling the option comparison used by the other equivalence tests.
    return ok(strstr(upcase_copy(s), v) != nullptr);
}
static tSuccess Select_Match_Full(const char* s, const char* v) {
    // The value matters only on the clause's first test, when clause_re compiles it; later tests
    // reuse the stored expression.
    return ok(match_anchored(clause_re(v), s, ANCHOR_FULL));
}
static tSuccess Select_Match_End(const char* s, const char* v) {
    return ok(match_anchored(clause_re(v), s, ANCHOR_END));
}
static tSuccess Select_Match_Start(const char* s, const char* v) {
    return ok(match_anchored(clause_re(v), s, ANCHOR_START));
}
static tSuccess Select_Match(const char* s, const char* v) {
    return ok(match_anchored(clause_re(v), s, ANCHOR_NONE));
}
static tSuccess Select_Match_Always(const char*, const char*) { return SUCCESS; }
// Compares addresses, not text: a sample is missing only if it is the no_def_str pointer itself.
// An empty string held elsewhere therefore exists, and a copy of no_def_str would count as
// existing too.
static tSuccess Select_Match_Existence(const char* s, const char*) { return ok(s != no_def_str); }
static tSuccess Select_Match_NonExistence(const char* s, const char*) { return ok(s == no_def_str); }

// Indexed by the low four bits of a selection code.
static const select_proc_t match_procs[15] = {
    Select_Compare_Full,    Select_Compare_End,     Select_Compare_Start,  Select_Compare,
    Select_Equivalent_Full, Select_Equivalent_End,  Select_Equivalent_Start, Select_Equivalent,
    Select_Match_Full,      Select_Match_End,       Select_Match_Start,    Select_Match,
    Select_Match_Always,    Select_Match_Existence, Select_Match_NonExistence};

// Names for the trace output, in the same order as match_procs because both are indexed by the
// same low bits: 0x801C gives 12, hence Select_Match_Always and "MATCH_ALWAYS".
static const char* const match_names[15] = {
    "COMPARE_FULL",    "COMPARE_END",     "COMPARE_START", "CONTAINS",
    "EQUIVALENT_FULL", "EQUIVALENT_END",  "EQUIVALENT_START", "EQUIV_CONTAINS",
    "MATCH_FULL",      "MATCH_END",       "MATCH_START",   "MATCH_WITHIN",
    "MATCH_ALWAYS",    "MATCH_EXISTENCE", "MATCH_NONEXISTENCE"};

// ---- loading ----------------------------------------------------------------------

static load_proc_p_t apSelectOnly[FUNC_CT];
// In force from the first clause onwards. Until then apSelectOnly applies, which sends everything
// but comments and clauses, even an ESAC, to mLoad_Bogus.
static load_proc_p_t apCaseLoad[FUNC_CT];

static void build_case_tables() {
    static bool built = false;
    if (built) return;
    built = true;
    for (load_proc_p_t& p : apSelectOnly) p = mLoad_Bogus;
    apSelectOnly[FTYP_COMMENT] = mLoad_Comment;
    apSelectOnly[FTYP_SELECT] = mLoad_Select;
    // Starts from the ordinary loaders so that a clause body may hold any normal macro; only the
    // entries that continue or close the CASE are replaced.
    memcpy(apCaseLoad, base_load_table, sizeof(apCaseLoad));
    apCaseLoad[FTYP_SELECT] = mLoad_Select;
    apCaseLoad[FTYP_ESAC] = mLoad_Ending;
}

macro_t* mLoad_Case(templ_t* tpl, macro_t* mac, const char** p_scan) {
    // A CASE nested in a clause body overwrites current_case, so the outer block's state is kept
    // here and put back once the inner one has been parsed.
    tCaseStack saved = current_case;
    if (mac->md_txt_off == 0 || mac->md_res == 0) zp_abend_at("expressionless CASE");
    macro_t* next = mLoad_Expr(tpl, mac, p_scan);
    build_case_tables();
    // The CASE macro itself serves as the head of the chain, so the first clause stores its index
    // in the CASE's md_sib_idx without special handling.
    current_case.pCase = current_case.pSelect = mac;

    // parse_block restores the loader table in force before the CASE.
    macro_t* end = parse_block(tpl, next - 1, p_scan, apSelectOnly, "ESAC not found");
    // Closes the chain: the last clause points at the end of the block, which both bounds its body
    // and stops the loop in mFunc_Case. It has to happen before current_case is restored, while
    // pSelect still names this block's last clause.
    current_case.pSelect->md_sib_idx = mac->md_end_idx;
    current_case = saved;
    return end;
}

// The white space that may follow a selection operator.
static bool sel_ws(char c) { return c != '\0' && strchr(" \t\n\v\f\r\b", c) != nullptr; }

macro_t* mLoad_Select(templ_t* tpl, macro_t* mac, const char**) {
    // The first clause switches from apSelectOnly to the full table, making body macros and ESAC
    // acceptable; for later clauses this changes nothing.
    load_proc_table = apCaseLoad;
    // During loading md_txt_off carries the address of the clause text and md_res its length. Both
    // are cleared below because they take on other meanings afterwards, and an offset of 0 tells
    // mFunc_Case that the clause has no value.
    const char* txt = reinterpret_cast<const char*>(mac->md_txt_off);
    size_t len = mac->md_res;
    mac->md_txt_off = 0;
    mac->md_res = 0;
    if (txt == nullptr || len == 0) zp_abend_at("Empty macro text");
    // Reads past the text yield NUL, so the lookahead below needs no bounds checks and the end of
    // the text ends an operator just as white space does.
    auto at = [&](size_t i) { return i < len ? txt[i] : '\0'; };
    static const char bad_clause[] = "Invalid selection clause";

    // The code is built by adding bits to the plain full comparison. For *==* that is 1 for the
    // leading star and 2 for the trailing one, giving 0x8003; for =* it is 4 for the single
    // operator and 2, giving 0x8006.
    int code = FTYP_SELECT_COMPARE_FULL;
    int flags = 0;
    bool has_value = true;
    size_t i = 0;
    // A star standing alone is the catch-all; a star directly followed by an operator is handled
    // below as a leading wildcard. Text after the catch-all is ignored.
    if (at(0) == '*' && (at(1) == '\0' || sel_ws(at(1)))) {
        code = FTYP_SELECT_MATCH_ANYTHING;
        has_value = false;
    } else {
        if (at(0) == '*') code += 1, i = 1;
        char op = at(i++);
        switch (op) {
        case '!':
        case '+':
            // The E may be in either case but must end the word, so !Ex is rejected.
            if ((at(i) != 'E' && at(i) != 'e') || !(at(i + 1) == '\0' || sel_ws(at(i + 1))))
                zp_abend_at(bad_clause);
            // Assigns the whole code instead of adding to it, so a leading star has no effect on
            // these two tests.
            code = op == '!' ? FTYP_SELECT_MATCH_NONEXISTENCE : FTYP_SELECT_MATCH_EXISTENCE;
            has_value = false;
            break;
        case '~':
            code += 8;
            flags = REG_EXTENDED;
            [[fallthrough]];
        case '=':
            // A doubled operator asks for the exact form; a single one adds the equivalence bit,
            // which for a tilde comes to mean ignoring case.
            if (at(i) == op)
                i++;
            else
                code += 4;
            if (at(i) == '*') i++, code += 2;
            if (!(at(i) == '\0' || sel_ws(at(i)))) zp_abend_at(bad_clause);
            while (sel_ws(at(i))) i++;
            break;
        default:
            zp_abend_at(bad_clause);
        }
    }

    if (has_value) {
        // The operator and the white space after it used up the text, so there is nothing to
        // compare with.
        if (i >= len) zp_abend_at(bad_clause);
        // A single tilde has both the 8 and the 4 bit set. Equivalence moves into REG_ICASE and
        // the 4 bit is dropped, so ~* goes from 0x800E to 0x800A and shares Select_Match_Start
        // with ~~*. This stays inside the has_value branch because the catch-all and existence
        // codes contain the same two bits and must keep them.
        if ((code & 0x0C) == 0x0C) {
            flags = REG_EXTENDED | REG_ICASE;
            code &= ~4;
        }
        mac->md_txt_off = pool_add(tpl, txt + i, len - i);
        pool_add(tpl, "", 0);  // a second NUL
        char* val = pool_text(tpl, mac->md_txt_off);
        if (*val == '"' || *val == '\'') span_quote(val);
        // Done after the quotes are handled, and only for *=*, whose procedure upper-cases the
        // sample but takes the value as it stands.
        if (code == FTYP_SELECT_EQUIVALENT)
            for (char* p = val; *p != '\0'; p++)
                if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    mac->md_code = code;
    mac->md_res = static_cast<uintptr_t>(flags);
    // Links the previous clause, or the CASE itself, to this one before pSelect moves on;
    // reversing the two steps would make the clause point to itself and leave the chain broken.
    current_case.pSelect->md_sib_idx = mac_index(tpl, mac);
    current_case.pSelect = mac;
    return mac + 1;
}

void mUnload_Select(macro_t* mac) {
    // Covers clauses without an expression as well as regex clauses that were never tested and so
    // never compiled.
    if (mac->md_pvt == nullptr) return;
    regex_t* re = static_cast<regex_t*>(mac->md_pvt);
    // regfree releases only what regcomp allocated inside the structure; the structure came from
    // fw_malloc and is freed separately. Clearing md_pvt keeps a second unload harmless.
    regfree(re);
    free(re);
    mac->md_pvt = nullptr;
}

// ---- running --------------------------------------------------------------------------

macro_t* mFunc_Case(templ_t* tpl, macro_t* mac) {
    macro_t* end = tpl->td_macros + mac->md_end_idx;
    // Holds the sample until the function returns by any path, since the text is used throughout
    // the loop and in the traces. It is freed only when the evaluator reported an allocated
    // string.
    struct sample_t {
        const char* text;
        bool allocated;
        ~sample_t() {
            if (allocated) free(const_cast<char*>(text));
        }
    } samp{nullptr, false};
    samp.text = eval_mac_expr(&samp.allocated);
    const char* s = samp.text;

    // Each clause's md_sib_idx leads to the next clause, skipping the body between them; the last
    // one leads to end.
    for (macro_t* sel = tpl->td_macros + mac->md_sib_idx; sel < end;
         sel = tpl->td_macros + sel->md_sib_idx) {
        // clause_re reads the flags and the stored expression from cur_macro, so this must come
        // before the matching call.
        cur_macro = sel;
        const char* val = sel->md_txt_off != 0 ? pool_text(tpl, sel->md_txt_off) : "";
        int low = sel->md_code & 0x0F;
        // Keeps the index inside the 15-entry tables.
        if (low >= 15) low = FTYP_SELECT_MATCH_ANYTHING & 0x0F;  // never loaded
        if (match_procs[low](s, val) == SUCCESS) {
            if (OPT_VALUE_TRACE >= TRACE_BLOCK_MACROS) {
                fprintf(trace_fp, "CASE string `%s' %s matched `%s'\n", s, match_names[low], val);
                if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
                    fprintf(trace_fp, "\tfrom %s line %d\n", tpl->td_file, sel->md_line);
            }
            // The body runs from the macro after the clause up to the next clause or the end of
            // the block. Returning straight afterwards means later clauses are not tested, so
            // their order in the template matters.
            gen_block(tpl, sel + 1, tpl->td_macros + sel->md_sib_idx);
            return end;
        }
        ZP_TRACE(TRACE_EVERYTHING, "CASE no match: `%s' %s vs. `%s'\n", s, match_names[low], val);
    }

    if (OPT_VALUE_TRACE >= TRACE_BLOCK_MACROS) {
        fprintf(trace_fp, "CASE string `%s' did not match\n", s);
        if (OPT_VALUE_TRACE >= TRACE_EVERYTHING) {
            macro_t* last = tpl->td_macros + tpl->td_mac_ct - 1;
            // The end index may lie one past the last macro, in which case the line number is
            // taken from the last macro instead.
            fprintf(trace_fp, "\tfrom %s line %d\n", tpl->td_file, (end <= last ? end : last)->md_line);
        }
    }
    return end;
}

// ---- Scheme comparison procedures ----------------------------------------------------------

static const char lbl_text[] = "text to match";
static const char lbl_expr[] = "match expr";

// Both arguments as text, under the labels of the not-a-string error.
#define ARGS2(l1, l2)                              \
    const char* s = zp_scm2zchars(text, l1);       \
    const char* v = zp_scm2zchars(substr, l2)

SCM zp_scm_string_equals_p(SCM text, SCM substr) {
    ARGS2(lbl_text, lbl_expr);
    return scm_from_bool(strcmp(s, v) == 0);
}
SCM zp_scm_string_starts_with_p(SCM text, SCM substr) {
    ARGS2(lbl_text, lbl_expr);
    return scm_from_bool(strncmp(s, v, strlen(v)) == 0);
}
SCM zp_scm_string_ends_with_p(SCM text, SCM substr) {
    ARGS2(lbl_text, lbl_expr);
    return scm_from_bool(ends_with(s, v, false));
}
SCM zp_scm_string_contains_p(SCM text, SCM substr) {
    ARGS2(lbl_text, lbl_expr);
    return scm_from_bool(strstr(s, v) != nullptr);
}

SCM zp_scm_string_eqv_p(SCM text, SCM substr) {
    // Arguments of different types are unequal, with no conversion: the string "1" and the number
    // 1 give #f. Numbers are compared by value, strings by the option comparison, and other types
    // by identity.
    teGuileType t1 = zp_scm_type_e(text);
    if (t1 != zp_scm_type_e(substr)) return SCM_BOOL_F;
    switch (t1) {
    case GH_TYPE_NUMBER:
        return scm_num_eq_p(text, substr);
    case GH_TYPE_STRING: {
        const char* s = zp_scm2zchars(text, "text");
        const char* v = zp_scm2zchars(substr, "m expr");
        return scm_from_bool(option_streqvcmp(s, v) == 0);
    }
    default:
        return scm_from_bool(scm_is_eq(text, substr));
    }
}
SCM zp_scm_string_starts_eqv_p(SCM text, SCM substr) {
    ARGS2(lbl_text, lbl_expr);
    return scm_from_bool(option_strneqvcmp(s, v, static_cast<int>(strlen(v))) == 0);
}
SCM zp_scm_string_ends_eqv_p(SCM text, SCM substr) {
    ARGS2(lbl_text, lbl_expr);
    return scm_from_bool(ends_with(s, v, true));
}
SCM zp_scm_string_contains_eqv_p(SCM text, SCM substr) {
    ARGS2("sample", "search");
    // Neither argument was folded beforehand, unlike a clause value, so both are. The two copies
    // are in use at once and must occupy separate scratch memory.
    return scm_from_bool(strstr(upcase_copy(s), upcase_copy(v)) != nullptr);
}

// A match of a regular expression compiled for this call only.
static SCM scm_match(SCM text, SCM substr, int flags, int anchor) {
    // Both arguments are converted before anything is compiled, so a conversion error leaves no
    // expression to release.
    ARGS2(lbl_text, lbl_expr);
    regex_t re;
    compile_re(&re, v, flags);
    bool r = match_anchored(&re, s, anchor);
    // Nothing is cached for Scheme callers, so the expression is released on each call, after the
    // match has been reduced to a bool.
    regfree(&re);
    return scm_from_bool(r);
}

SCM zp_scm_string_match_p(SCM text, SCM re) { return scm_match(text, re, REG_EXTENDED, ANCHOR_FULL); }
SCM zp_scm_string_start_match_p(SCM text, SCM re) {
    return scm_match(text, re, REG_EXTENDED, ANCHOR_START);
}
SCM zp_scm_string_end_match_p(SCM text, SCM re) { return scm_match(text, re, REG_EXTENDED, ANCHOR_END); }
SCM zp_scm_string_has_match_p(SCM text, SCM re) { return scm_match(text, re, REG_EXTENDED, ANCHOR_NONE); }
SCM zp_scm_string_eqv_match_p(SCM text, SCM re) {
    // REG_ICASE is the same flag that mLoad_Select sets for a single tilde, so the eqv procedures
    // agree with those clauses.
    return scm_match(text, re, REG_EXTENDED | REG_ICASE, ANCHOR_FULL);
}
SCM zp_scm_string_start_eqv_match_p(SCM text, SCM re) {
    return scm_match(text, re, REG_EXTENDED | REG_ICASE, ANCHOR_START);
}
SCM zp_scm_string_end_eqv_match_p(SCM text, SCM re) {
    return scm_match(text, re, REG_EXTENDED | REG_ICASE, ANCHOR_END);
}
SCM zp_scm_string_has_eqv_match_p(SCM text, SCM re) {
    return scm_match(text, re, REG_EXTENDED | REG_ICASE, ANCHOR_NONE);
}
