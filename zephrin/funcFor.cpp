// FOR loops: loading the four forms, the value loop over the twins of a
// definition (or a literal `in` list), the range loop over indexes, the loop
// states per invocation level and the Scheme procedures about them.
#include "funcFor.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "defFind.h"
#include "expGuile.h"
#include "funcEval.h"
#include "functions.h"
#include "tpProcess.h"

// Loads FOR blocks and repeats their bodies over a definition's twins, a literal list or a range
// of indexes. mLoad_For stores the iterator name, the list or the range text, and mFunc_For pushes
// a loop state and hands over to for_each or for_by_step. Both set curr_def_ctx for a pass and run
// the body through call_gen_block. The states lie in a growing array per invocation level, so a
// pointer to one must be found again after a body or Scheme code has run. The Scheme procedures
// read the states, or set the range while it is being evaluated.
ivk_info_t  root_ivk_info = {nullptr, 0, nullptr, 0, 0, nullptr};
ivk_info_t* curr_ivk_info = &root_ivk_info;
// The innermost loop state of the current level, or null when it has none. It points into that
// level's array and goes stale when the array moves.
for_state_t* for_state = nullptr;

#define CC(c) ZP_CLASS(CC_##c)

static bool is_ws(char c) { return is_zp_char_map_char(static_cast<unsigned char>(c), CC(WHITE_SPACE)); }

// ---- loop states ----------------------------------------------------------

for_state_t* new_for_context() {
    ivk_info_t* ii = curr_ivk_info;
    // The array grows by five states at a time, and realloc may move it, so pointers to outer
    // states must not be kept across this call.
    if (ii->ii_for_depth >= ii->ii_for_alloc) {
        ii->ii_for_alloc += 5;
        ii->ii_for_data = static_cast<for_state_t*>(
            fw_realloc(ii->ii_for_data, static_cast<size_t>(ii->ii_for_alloc) * sizeof(for_state_t)));
    }
    for_state_t* fs = ii->ii_for_data + ii->ii_for_depth++;
    // Zero is meaningful for several fields: no separator, value found, and for_by 0, which makes
    // a range loop visit just the indexes that exist.
    memset(fs, 0, sizeof(*fs));
    fs->for_isfirst = 1;
    return fs;
}

// Pops the innermost state of the current level, and the rest too if `everything' is set. Calling
// it with no loop open does no harm, as RETURN does outside a loop.
void free_for_context(int everything) {
    ivk_info_t* ii = curr_ivk_info;
    if (ii->ii_for_depth > 0) {
        for_state_t* fs = ii->ii_for_data + --ii->ii_for_depth;
        free(fs->for_sep_str);
        fs->for_sep_str = nullptr;
    }
    if (everything) {
        while (ii->ii_for_depth > 0) free(ii->ii_for_data[--ii->ii_for_depth].for_sep_str);
    }
    // With no state left the array goes too; gen_new_block takes a non-null ii_for_data as a sign
    // of loops left behind.
    if (ii->ii_for_depth == 0) {
        free(ii->ii_for_data);
        ii->ii_for_data = nullptr;
        ii->ii_for_alloc = 0;
    }
    for_state = ii->ii_for_depth > 0 ? ii->ii_for_data + ii->ii_for_depth - 1 : nullptr;
}

// The iterator name without its leading "." (a local-context marker).
static const char* iter_name(const for_state_t* fs) {
    return fs->for_name[0] == '.' ? fs->for_name + 1 : fs->for_name;
}

for_state_t* find_for_state(SCM which) {
    // Without a name the innermost loop of the nearest level that has one is meant, so a macro
    // called from a loop body can ask about its caller's loop.
    if (!scm_is_string(which)) {
        for (ivk_info_t* ii = curr_ivk_info; ii != nullptr; ii = ii->ii_prev)
            if (ii->ii_for_depth > 0) return ii->ii_for_data + ii->ii_for_depth - 1;
        return nullptr;
    }
    const char* name = zp_scm2zchars(which, "loop name");
    // Searched from the inside out, first within a level and then through its callers, so the
    // closest loop wins when names repeat.
    for (ivk_info_t* ii = curr_ivk_info; ii != nullptr; ii = ii->ii_prev)
        for (int i = ii->ii_for_depth; i-- > 0;)
            if (option_streqvcmp(iter_name(ii->ii_for_data + i), name) == 0)
                return ii->ii_for_data + i;
    return nullptr;
}

// Pops the loop states pushed at a level above `depth` however the loop is
// left (normally, by RETURN, by a fatal error or an abandoned output).
namespace {
struct for_pop_t {
    ivk_info_t* level;
    int depth;
    ~for_pop_t() {
        // free_for_context works on the current level, which may be another one while the stack
        // unwinds, so the loop's own level is put in place for the pops.
        ivk_info_t* saved = curr_ivk_info;
        curr_ivk_info = level;
        while (level->ii_for_depth > depth) free_for_context(0);
        curr_ivk_info = saved;
        ivk_info_t* ii = curr_ivk_info;
        for_state = ii->ii_for_depth > 0 ? ii->ii_for_data + ii->ii_for_depth - 1 : nullptr;
    }
};
// Restores the definition context the loop started in.
struct ctx_restore_t {
    def_ctx_t saved;
    ~ctx_restore_t() { curr_def_ctx = saved; }
};
}  // namespace

// The loop's own state: always the last of its level's array once a body
// has run (a nested loop may have moved the array).
static for_state_t* refind_state() {
    ivk_info_t* ii = curr_ivk_info;
    // Needs at least one open state on this level, which holds from new_for_context until the
    // loop's guard pops it.
    for_state = ii->ii_for_data + ii->ii_for_depth - 1;
    return for_state;
}

// ---- loading ----------------------------------------------------------------

// The `in` list: one definition entry per value, chained as twins.
static void load_for_in(macro_t* mac, const char* name, const char* text, const char* end) {
    // The caller has checked for `in' and a white space character after it, so these steps stay
    // within the text.
    text += 2;  // "in"
    if (text < end) text++;
    while (text < end && is_ws(*text)) text++;
    if (text >= end) zp_abend_at("FOR x IN ... has no list");

    size_t name_len = strlen(name);
    size_t list_len = static_cast<size_t>(end - text);
    // One block holds the name, the list and a NUL for each. For name x and list a,b that is 1 + 3
    // + 2 = 6 bytes, with the values starting at offset 2.
    char* blk = static_cast<char*>(fw_malloc(name_len + list_len + 2));
    char* ent_name = blk;
    option_strtransform(ent_name, name);
    char* p = blk + name_len + 1;
    memcpy(p, text, list_len);
    p[list_len] = '\0';

    def_ent_t* first = nullptr;
    def_ent_t* prev = nullptr;
    long idx = 0;
    // Values are cut apart in place, and the entries point into the block, so it has to live as
    // long as they do.
    while (*p != '\0') {
        def_ent_t* de = new_def_ent();
        de->de_name = ent_name;
        de->de_index = idx++;
        de->de_type = VALTYP_TEXT;
        de->de_val.dvu_text = p;
        set_def_file(de, current_tpl->td_file);
        de->de_line = mac->md_line;
        bool comma_ended = false;
        if (*p == '"' || *p == '\'') {
            // Strips the quotes and moves past the closing one, so blanks and commas inside the
            // quotes belong to the value.
            p = span_quote(p);
        } else {
            while (*p != '\0' && *p != ',' && strchr(" \t\n\v\f", *p) == nullptr) p++;
            // Remembers a comma used up as the end of the value, so that the next one is not
            // skipped. "a,,b" gives a, an empty value and b with indexes 0, 1 and 2, while "a , b"
            // gives two values.
            comma_ended = *p == ',';
            if (*p != '\0') *p++ = '\0';  // the blank or comma that ended it
        }
        // white space and one comma after a value, unless a comma ended it:
        // "a,,b" has an empty value between the commas
        while (is_ws(*p)) p++;
        if (*p == ',' && !comma_ended) p++;
        while (is_ws(*p)) p++;

        if (first == nullptr) {
            first = de;
        } else {
            prev->de_twin = de;
            de->de_ptwin = prev;
            // Keeps the first entry's record of the last twin up to date as the chain grows.
            set_def_last_twin(first, de);
        }
        prev = de;
    }
    // A non-null md_pvt makes mFunc_For use this list in place of a lookup by name.
    mac->md_pvt = first;
}

// The `in` list goes with its template: its entries and the one block that
// holds the name and the values.
void mUnload_For(macro_t* mac) {
    def_ent_t* de = static_cast<def_ent_t*>(mac->md_pvt);
    if (de == nullptr) return;
    // Relies on load_for_in putting the shared name at the very start of the block, so the name's
    // address is the one to free. It is read before the first entry goes.
    char* blk = const_cast<char*>(de->de_name);
    while (de != nullptr) {
        def_ent_t* next = de->de_twin;
        free_def_ent(de);
        de = next;
    }
    free(blk);
    mac->md_pvt = nullptr;
}

macro_t* mLoad_For(templ_t* tpl, macro_t* mac, const char** p_scan) {
    // Static, so that the load table can be kept between FOR blocks; it has a row of its own for
    // ENDFOR.
    static blk_table_t for_tbl;
    static const blk_row_t for_rows[] = {{FTYP_ENDFOR, mLoad_Ending}};
    const load_proc_p_t* table = blk_load_table(&for_tbl, for_rows, 1);

    const char* src = reinterpret_cast<const char*>(mac->md_txt_off);
    const char* end = src + mac->md_res;
    // Cleared once the source range is saved, because md_txt_off still holds a raw address and 0
    // must mean "no text" if nothing follows the name.
    mac->md_txt_off = 0;
    mac->md_res = 0;
    if (src == nullptr || src >= end) zp_abend_at("FOR macro requires iterator name");

    // the iterator name
    const char* name = src;
    const char* p = src;
    // A dot before a name start character stays part of the stored name, and iter_name skips it
    // later. Any other leading dot is dropped.
    if (*p == '.') {
        if (p + 1 < end && is_zp_char_map_char(static_cast<unsigned char>(p[1]), CC(NAME_START)))
            p++;
        else
            name = ++p;
    }
    while (p < end && is_zp_char_map_char(static_cast<unsigned char>(*p), CC(VALUE_NAME_CHAR))) p++;
    if (p == name || (*name == '.' && p == name + 1)) zp_abend_at("invalid FOR loop variable");
    mac->md_name_off = pool_add(tpl, name, static_cast<size_t>(p - name));

    while (p < end && is_ws(*p)) p++;
    if (p < end) {
        // The white space test keeps a text such as "index" from being taken for an `in' list.
        if (end - p > 2 && (p[0] == 'i' || p[0] == 'I') && (p[1] == 'n' || p[1] == 'N') && is_ws(p[2])) {
            load_for_in(mac, pool_text(tpl, mac->md_name_off), p, end);
        } else {
            // Whatever else follows the name is kept: a text that starts with `(' is a range
            // expression, anything else a separator. Quotes are stripped here once, so each run
            // can use the text as stored.
            mac->md_txt_off = pool_add(tpl, p, static_cast<size_t>(end - p));
            char* txt = pool_text(tpl, mac->md_txt_off);
            if (*txt == '"' || *txt == '\'') span_quote(txt);
        }
    }

    macro_t* next = parse_block(tpl, mac, p_scan, table, "ENDFOR not found");
    // The block has no middle parts, so its next sibling is its end.
    mac->md_sib_idx = mac->md_end_idx;
    return next;
}

// ---- running ----------------------------------------------------------------

// A text value stands alone in the loop body: a copy without its links.
static void single_value(def_ent_t* copy, const def_ent_t* de) {
    *copy = *de;
    // Without twin links, a lookup of the iterator inside the body finds this value alone and not
    // the rest of the list.
    copy->de_next = copy->de_twin = copy->de_ptwin = nullptr;
}

// The context of one iteration: the value's own entries before the saved
// context.
static void set_iter_ctx(def_ent_t* de, def_ent_t* copy, def_ctx_t* saved) {
    if (de->de_type == VALTYP_BLOCK) {
        curr_def_ctx.dcx_defent = de->de_val.dvu_entry;
    } else {
        single_value(copy, de);
        curr_def_ctx.dcx_defent = copy;
    }
    curr_def_ctx.dcx_prev = saved;
}

static void write_sep(const for_state_t* fs) {
    if (fs->for_sep_str != nullptr && fs->for_sep_str[0] != '\0') {
        fputs(fs->for_sep_str, cur_fpstack->stk_fp);
        note_result_written(cur_fpstack->stk_fp);  // flushed where it can be seen
    }
}

static void trace_iter(const char* kind, const for_state_t* fs, int it, int next) {
    fprintf(trace_fp, "  -  FOR-%s %s[%d] it#%d: Nxt %d, first=%s, last=%s\n", kind, fs->for_name,
            fs->for_index, it, next, fs->for_isfirst ? "yes" : "no", fs->for_islast ? "yes" : "no");
}

// Visits the twins in chain order, whatever gaps their indexes have, and returns the number of
// finished passes. `jtarget' is the identity that BREAK and CONTINUE aim at.
static int for_each(templ_t* tpl, macro_t* mac, def_ent_t* de, const void* jtarget) {
    ctx_restore_t restore{curr_def_ctx};
    macro_t* body = mac + 1;
    // md_end_idx counts from the start of the macro table, so the body is what lies between the
    // FOR and that macro.
    macro_t* body_end = tpl->td_macros + mac->md_end_idx;
    def_ent_t copy;
    int ct = 0;

    for (;;) {
        for_state_t* fs = refind_state();
        set_iter_ctx(de, &copy, &restore.saved);
        fs->for_index = static_cast<int>(de->de_index);
        // Read before the body, as it also decides whether this pass is the last one.
        def_ent_t* next = de->de_twin;
        if (next == nullptr) fs->for_islast = 1;
        if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
            trace_iter("each", fs, ct, next != nullptr ? static_cast<int>(next->de_index) : fs->for_index + 1);

        // A pass left by BREAK is not counted, and no separator follows it. CONTINUE counts as
        // finished and gets one.
        if (call_gen_block(jtarget, tpl, body, body_end) == LOOP_JMP_BREAK) break;
        ct++;
        // The body may have opened loops of its own and moved the state array.
        fs = refind_state();
        // Leaves before the separator is written: three values with ", " give a, b, c with nothing
        // after the c.
        if (next == nullptr) break;
        write_sep(fs);
        fs->for_isfirst = 0;
        de = next;
    }
    return ct;
}

// The entry with `*idx`, searched from `*srch` in the loop's direction.
// With step 0 an entry beyond the index is taken and the index jumps to it.
static def_ent_t* next_def(def_ent_t** srch, int* idx, bool desc, bool step0) {
    for (def_ent_t* de = *srch; de != nullptr; de = desc ? def_prev_twin(de) : de->de_twin) {
        *srch = de;
        if (de->de_index == *idx) return de;
        if (desc ? de->de_index < *idx : de->de_index > *idx) {
            // Null tells the caller that this index has no value; the body still runs for it.
            if (!step0) return nullptr;
            *idx = static_cast<int>(de->de_index);
            return de;
        }
    }
    *srch = nullptr;
    return nullptr;
}

// Runs over indexes rather than entries, so the body is also run at gaps. With entries 1 and 3,
// going from 1 to 4 by 1 makes four passes, two of them without a value; step 0 makes two passes,
// at 1 and 3.
static int for_by_step(templ_t* tpl, macro_t* mac, def_ent_t* head, const void* jtarget) {
    ctx_restore_t restore{curr_def_ctx};
    macro_t* body = mac + 1;
    macro_t* body_end = tpl->td_macros + mac->md_end_idx;
    // Set by mFunc_For just before; the range text has already filled in from, to and by.
    for_state_t* fs = for_state;
    const bool desc = fs->for_by < 0;
    const bool step0 = fs->for_by == 0;
    def_ent_t* last = def_last_twin(head);

    // A loop limit of -1 means no limit at all.
    const long opt_limit = OPT_VALUE(LOOP_LIMIT);
    const bool limited = opt_limit >= 0;
    long limit = opt_limit;
    long span = last->de_index - head->de_index;
    // The definition's own index span may exceed the limit, so the limit is raised to let it
    // through: indexes 0 to 1000 need 1001 passes, and 1000 + 1 covers them.
    if (limited && span > limit) limit = span + 1;

    // Ends the range text left unset come from the definition itself. Going down, the loop starts
    // at the last entry and ends at the first.
    if (fs->for_from == FOR_UNSET_LIMIT)
        fs->for_from = static_cast<int>(desc ? last->de_index : head->de_index);
    if (fs->for_to == FOR_UNSET_LIMIT)
        fs->for_to = static_cast<int>(desc ? head->de_index : last->de_index);
    // A range that runs against its step, such as 5 to 1 by 1, makes no pass. Step 0 counts as
    // going up.
    if (desc ? fs->for_from < fs->for_to : fs->for_from > fs->for_to) return 0;

    // The iterator at an index without a value: this entry hides the name
    // from the enclosing contexts, so it resolves to nothing.
    def_ent_t hide{};
    hide.de_name = fs->for_name[0] == '.' ? fs->for_name + 1 : fs->for_name;
    hide.de_index = NO_INDEX;
    hide.de_type = VALTYP_UNKNOWN;
    char hide_name[DEF_NAME_BUF_SIZE];
    // Names that fit are stored in transformed form, as load_for_in does for its entries; a longer
    // one keeps its own spelling.
    if (strlen(hide.de_name) < sizeof(hide_name)) {
        option_strtransform(hide_name, hide.de_name);
        hide.de_name = hide_name;
    }

    def_ent_t* srch = desc ? last : head;
    def_ent_t copy;
    int ct = 0;
    fs->for_index = fs->for_from;
    for (;;) {
        fs = refind_state();
        int idx = fs->for_index;
        def_ent_t* de = next_def(&srch, &idx, desc, step0);
        // In step 0 the search may have jumped ahead to an existing index, and the state has to
        // show that one to the body.
        fs->for_index = idx;
        fs->for_not_found = de == nullptr;

        // Tested before the count goes down: with a limit of 2 the tests see 2, 1, 0 and then -1,
        // so three passes run and the fourth ends the loop.
        if (limited && limit-- < 0) {
            fprintf(trace_fp, "too many FOR iterations in %s line %d\n", tpl->td_name, mac->md_line);
            fprintf(trace_fp, "\texiting FOR %s from %d to %d by %d:\n\tmore than %ld iterations\n",
                    mac->md_txt_off != 0 ? pool_text(tpl, mac->md_txt_off) : "", fs->for_from,
                    fs->for_to, fs->for_by, opt_limit);
            break;
        }

        // With step 0 the next index is that of the following twin. After the last entry it is set
        // just past for_to, which marks the pass as the last one.
        int next;
        if (!step0)
            next = idx + fs->for_by;
        else if (de != nullptr && de->de_twin != nullptr)
            next = static_cast<int>(de->de_twin->de_index);
        else
            next = fs->for_to + 1;

        if (de == nullptr) {
            curr_def_ctx.dcx_defent = &hide;
            curr_def_ctx.dcx_prev = &restore.saved;
        } else {
            set_iter_ctx(de, &copy, &restore.saved);
        }
        // Judged by the next index, so a step may overshoot the end: 0 to 5 by 2 runs at 0, 2 and
        // 4, and 4 is last because 6 > 5.
        fs->for_islast = desc ? next < fs->for_to : next > fs->for_to;
        if (OPT_VALUE_TRACE >= TRACE_EVERYTHING) trace_iter("by-step", fs, ct, next);

        if (call_gen_block(jtarget, tpl, body, body_end) == LOOP_JMP_BREAK) break;
        ct++;
        fs = refind_state();
        // for_islast decides when to stop, not an exact match with for_to, which a larger step
        // might miss.
        if (fs->for_islast) break;
        write_sep(fs);
        fs->for_isfirst = 0;
        fs->for_index = next;
    }
    return ct;
}

// Picks the values, pushes the loop state and runs the kind of loop the text asks for. Unless an
// error or a jump leaves it, it returns the macro at md_end_idx, also when there was nothing to
// loop over.
macro_t* mFunc_For(templ_t* tpl, macro_t* mac) {
    macro_t* after = tpl->td_macros + mac->md_end_idx;
    char* name = pool_text(tpl, mac->md_name_off);
    def_ent_t* vals = static_cast<def_ent_t*>(mac->md_pvt);
    // No `in' list was loaded, so the name is looked up afresh on each run and may give other
    // values in another context.
    if (vals == nullptr) vals = find_def_ent(name, nullptr);
    if (vals == nullptr) {
        if (OPT_VALUE_TRACE >= TRACE_BLOCK_MACROS) {
            fprintf(trace_fp, "FOR loop skipped - no definition for `%s'\n", name);
            if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
                fprintf(trace_fp, "\tfrom %s line %d\n", tpl->td_file, mac->md_line);
        }
        return after;
    }

    // Takes the depth before the state is pushed, so its destructor pops this loop and whatever
    // was opened above it, but not the loops around it.
    for_pop_t pop{curr_ivk_info, curr_ivk_info->ii_for_depth};
    // The address matters, not the value: it is unique while this call is active, even if the same
    // FOR runs again inside itself.
    char jtarget;  // this loop's BREAK / CONTINUE target identity
    for_state = new_for_context();
    for_state->for_name = name;
    for_state->for_env = &jtarget;
    ZP_TRACE(TRACE_BLOCK_MACROS, "FOR %s loop in %s on line %d begins:\n", name, tpl->td_file,
             mac->md_line);

    const char* txt = mac->md_txt_off != 0 ? pool_text(tpl, mac->md_txt_off) : "";
    int ct;
    if (*txt == '(') {
        for_state->for_from = for_state->for_to = FOR_UNSET_LIMIT;
        // Opens the range setters; outside this evaluation they refuse to change the loop.
        for_state->for_loading = 1;
        // Run for its side effects: the text calls the range procedures, and the value is dropped.
        eval(txt);
        // Found again because the evaluated Scheme may have changed the array or for_state.
        for_state = refind_state();
        for_state->for_loading = 0;
        ct = for_by_step(tpl, mac, vals, &jtarget);
    } else {
        // The state owns this copy, and free_for_context frees it. A range loop gets a separator
        // only from zp_scm_for_sep and otherwise has null, which write_sep accepts.
        for_state->for_sep_str = fw_strdup(txt);
        ct = for_each(tpl, mac, vals, &jtarget);
    }

    if (OPT_VALUE_TRACE >= TRACE_BLOCK_MACROS) {
        fprintf(trace_fp, "FOR %s repeated %d times\n", name, ct);
        if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
            fprintf(trace_fp, "\tfrom %s line %d\n", tpl->td_file, mac->md_line);
    }
    return after;
}

// ---- Scheme procedures --------------------------------------------------------

SCM zp_scm_first_for_p(SCM which) {
    for_state_t* fs = find_for_state(which);
    // SCM_UNDEFINED tells the Scheme side that no such loop is running, which is different from
    // false.
    return fs == nullptr ? SCM_UNDEFINED : scm_from_bool(fs->for_isfirst);
}

SCM zp_scm_last_for_p(SCM which) {
    for_state_t* fs = find_for_state(which);
    return fs == nullptr ? SCM_UNDEFINED : scm_from_bool(fs->for_islast);
}

SCM zp_scm_found_for_p(SCM which) {
    for_state_t* fs = find_for_state(which);
    // Can be false in a range loop at an index without an entry; the value loop leaves the field
    // at 0.
    return fs == nullptr ? SCM_UNDEFINED : scm_from_bool(!fs->for_not_found);
}

SCM zp_scm_for_index(SCM which) {
    for_state_t* fs = find_for_state(which);
    // In a range loop this may be an index that has no entry.
    return fs == nullptr ? SCM_UNDEFINED : scm_from_int(fs->for_index);
}

// Set one end or the step of the loop whose range text is being evaluated,
// when `v` is an integer.
static SCM set_range_field(SCM v, int for_state_t::*field) {
    if (for_state == nullptr || !for_state->for_loading) return SCM_UNDEFINED;
    // Refuses 2.0 as inexact, and the bounds make the conversion to int below certain to fit. A
    // refused value leaves the field as it was.
    if (!scm_is_exact_integer(v) || !scm_is_signed_integer(v, INT_MIN, INT_MAX)) return SCM_UNDEFINED;
    for_state->*field = scm_to_int(v);
    return SCM_BOOL_T;
}

SCM zp_scm_for_from(SCM from) { return set_range_field(from, &for_state_t::for_from); }
SCM zp_scm_for_to(SCM to) { return set_range_field(to, &for_state_t::for_to); }
// The sign sets the direction: a negative step goes from the last entry down, and 0 goes from
// entry to entry.
SCM zp_scm_for_by(SCM by) { return set_range_field(by, &for_state_t::for_by); }

SCM zp_scm_for_sep(SCM sep) {
    if (for_state == nullptr || !for_state->for_loading || !scm_is_string(sep)) return SCM_UNDEFINED;
    // A second call within the same range text replaces the separator, so the earlier copy has to
    // be freed; at first it is null.
    free(for_state->for_sep_str);
    for_state->for_sep_str = fw_strdup(zp_scm2zchars(sep, "separator"));
    return SCM_BOOL_T;
}
