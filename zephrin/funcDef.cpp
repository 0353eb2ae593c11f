// DEFINE, INVOKE and DEBUG: named templates made at load time, call sites
// with their argument arrays (prepared once, evaluated per call), computed
// macro names, and the DEBUG trace line.
#include "funcDef.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "defFind.h"
#include "expGuile.h"
#include "funcEval.h"
#include "funcFor.h"
#include "functions.h"
#include "tpLoad.h"
#include "tpParse.h"
#include "zpShell.h"

#define CC(c) ZP_CLASS(CC_##c)

static bool is_ws(char c) { return is_zp_char_map_char(static_cast<unsigned char>(c), CC(WHITE_SPACE)); }
static bool is_name_start(char c) {
    return is_zp_char_map_char(static_cast<unsigned char>(c), CC(NAME_START));
}
static char* skip_ws(char* p) {
    while (is_ws(*p)) p++;
    return p;
}
static char* skip_name(char* p) {
    while (is_zp_char_map_char(static_cast<unsigned char>(*p), CC(VALUE_NAME_CHAR))) p++;
    return p;
}

// ---- DEFINE ------------------------------------------------------------------

// A named template for the body of a DEFINE: record slots for the rest of
// the enclosing template, a pool for the rest of its text.
static templ_t* new_template(templ_t* base, macro_t* mac, const char* name, size_t name_len,
                             size_t text_len) {
    int ct = base->td_mac_ct - mac_index(base, mac);
    if (ct < 2) ct = 2;
    size_t head = offsetof(templ_t, td_macros) + static_cast<size_t>(ct) * sizeof(macro_t);
    size_t size = head + text_len + 2 * static_cast<size_t>(ct) + name_len + 64 + 16;
    size &= ~static_cast<size_t>(15);
    size = std::max(size, sizeof(templ_t));

    templ_t* tpl = static_cast<templ_t*>(fw_malloc(size));
    memset(tpl, 0, head);
    tpl->td_magic = base->td_magic;
    tpl->td_size = size;
    tpl->td_mac_ct = ct;
    tpl->td_file = fw_strdup(base->td_file);
    memcpy(tpl->td_start_mac, base->td_start_mac, sizeof(tpl->td_start_mac));
    memcpy(tpl->td_end_mac, base->td_end_mac, sizeof(tpl->td_end_mac));

    char* pool = reinterpret_cast<char*>(tpl->td_macros + ct);
    memcpy(pool, name, name_len);
    pool[name_len] = '\0';
    tpl->td_name = pool;
    tpl->td_text = pool + name_len;  // offset 0: the empty text
    tpl->td_scan = pool + name_len + 1;
    return tpl;
}

// Drop the record slots the body did not use and shrink the block.
static templ_t* squeeze_template(templ_t* tpl, int used) {
    char* pool = tpl->td_name;
    size_t pool_len = static_cast<size_t>(tpl->td_scan - pool);
    char* new_pool = reinterpret_cast<char*>(tpl->td_macros + used);
    memmove(new_pool, pool, pool_len);
    ptrdiff_t name_off = new_pool - reinterpret_cast<char*>(tpl);
    ptrdiff_t text_off = name_off + (tpl->td_text - pool);
    size_t keep = std::max(static_cast<size_t>(name_off) + pool_len, sizeof(templ_t));
    tpl->td_mac_ct = used;
    tpl->td_size = keep;
    templ_t* t = static_cast<templ_t*>(fw_realloc(tpl, keep));
    t->td_name = reinterpret_cast<char*>(t) + name_off;
    t->td_text = reinterpret_cast<char*>(t) + text_off;
    t->td_scan = nullptr;
    return t;
}

macro_t* mLoad_Define(templ_t* ori_tpl, macro_t* mac, const char** p_scan) {
    static blk_table_t def_tbl;
    static const blk_row_t def_rows[] = {{FTYP_ENDDEF, mLoad_Ending}, {FTYP_DEFINE, mLoad_Bogus}};
    // Definitions do not nest, also not through a block inside a body.
    if (defining_macro) return mLoad_Bogus(ori_tpl, mac, p_scan);

    const char* src = reinterpret_cast<const char*>(mac->md_txt_off);
    const char* end = src + mac->md_res;
    if (src == nullptr || mac->md_res == 0 || !is_name_start(*src)) zp_abend_at("DEFINE requires a name");
    const char* p = src;
    while (p < end && is_zp_char_map_char(static_cast<unsigned char>(*p), CC(VALUE_NAME_CHAR))) p++;

    const load_proc_p_t* saved_table = load_proc_table;
    load_proc_table = blk_load_table(&def_tbl, def_rows, 2);
    defining_macro = 1;

    size_t text_len = (*p_scan != nullptr && tpl_text_end > *p_scan)
                          ? static_cast<size_t>(tpl_text_end - *p_scan) : 0;
    templ_t* tpl = new_template(ori_tpl, mac, src, static_cast<size_t>(p - src), text_len);
    ZP_TRACE(TRACE_BLOCK_MACROS, "Defining macro %s from %s\n", tpl->td_name, tpl->td_file);

    // The block is ours until it is on the named list.
    struct guard_t {
        templ_t* tpl;
        macro_t* mac;
        ~guard_t() {
            defining_macro = 0;
            current_tpl = saved_tpl;
            cur_macro = mac;
            if (tpl != nullptr) {
                free(const_cast<char*>(tpl->td_file));
                free(tpl);
            }
        }
        templ_t* saved_tpl;
    } guard{tpl, mac, ori_tpl};
    current_tpl = tpl;

    macro_t* stop = parse_tpl(tpl->td_macros, p_scan);
    if (*p_scan == nullptr) {
        cur_macro = mac;  // named by the DEFINE, as other unclosed blocks are
        zp_abend_at("parse ended unexpectedly");
    }
    tpl = squeeze_template(tpl, static_cast<int>(stop - tpl->td_macros));
    guard.tpl = nullptr;

    tpl->td_scan = reinterpret_cast<char*>(named_tpls);
    named_tpls = tpl;
    load_proc_table = saved_table;
    memset(mac, 0, sizeof(*mac));
    return mac;
}

// ---- call-site arguments -----------------------------------------------------------

// The number of arguments in `text`; a position that does not start a name
// is fatal.
static int count_named_values(const char* text) {
    int ct = 0;
    const char* p = text;
    for (;;) {
        p = spn_zp_char_map_chars(p, CC_WHITE_SPACE);
        if (*p == '\0') return ct;
        if (!is_name_start(*p)) {
            put_oops_pfx();
            fprintf(stderr, "On macro argument # %d:\n%s\n", ct + 1, p);
            zp_abend_at("no macro arg name");
        }
        ct++;
        p = spn_zp_char_map_chars(p, CC_VALUE_NAME_CHAR);
        p = spn_zp_char_map_chars(p, CC_WHITE_SPACE);
        if (*p == '=') {
            p = spn_zp_char_map_chars(p + 1, CC_WHITE_SPACE);
            p = skip_expr(p, strlen(p));
            p = spn_zp_char_map_chars(p, CC_WHITE_SPACE);
        }
    }
}

static char empty_val[] = "";

// The value after "=" at `p`; returns where the next argument may start.
static char* gather_assigned_value(char* p, def_list_t* dl) {
    p = skip_ws(p);
    option_strtransform(dl->de.de_name, dl->de.de_name);
    char* end = const_cast<char*>(skip_expr(p, strlen(p)));
    switch (*p) {
    case '"':
    case '\'':
        end = span_quote(p);
        dl->de.de_val.dvu_text = p;
        break;
    case '`': {
        end = span_quote(p);
        // kept with its backquote: the command runs at every call
        memmove(p + 1, p, strlen(p) + 1);
        *p = '`';
        dl->pzExpr = p;
        dl->de.de_val.dvu_text = empty_val;
        break;
    }
    case '(':
    case ';':
        dl->pzExpr = p;
        dl->de.de_val.dvu_text = empty_val;
        break;
    default:
        dl->de.de_val.dvu_text = p;
        break;
    }
    if (*end == '\0') return end;
    if (!is_ws(*end)) zp_abend_at("no space separating entries");
    *end = '\0';
    return end + 1;
}

static void fill_in_values(char* text, def_list_t* dl, int ct) {
    char* p = text;
    for (int i = 0; i < ct; i++, dl++) {
        p = skip_ws(p);
        dl->de.de_name = p;
        dl->de.de_type = VALTYP_TEXT;
        dl->de.de_val.dvu_text = empty_val;
        set_def_file(&dl->de, current_tpl->td_file);
        dl->de.de_line = cur_macro != nullptr ? cur_macro->md_line : 0;
        p = skip_name(p);
        switch (*p) {
        case '\0':
            option_strtransform(dl->de.de_name, dl->de.de_name);
            continue;
        case '\t':
        case '\n':
        case '\f':
        case ' ':
            *p++ = '\0';
            p = skip_ws(p);
            if (*p != '=') {
                option_strtransform(dl->de.de_name, dl->de.de_name);
                continue;
            }
            break;
        case '=':
            break;
        default:
            zp_abend_at("name not followed by '='");
        }
        *p++ = '\0';  // the "="
        p = gather_assigned_value(p, dl);
    }
}

// Sort by name (stable: equal names keep their order) and link the names
// and their twins.
static void order_def_list(def_list_t* dl, int ct) {
    std::stable_sort(dl, dl + ct, [](const def_list_t& a, const def_list_t& b) {
        return option_streqvcmp(a.de.de_name, b.de.de_name) < 0;
    });
}

static void link_twins(def_list_t* dl, int ct) {
    def_ent_t* head = nullptr;
    def_ent_t* prev_head = nullptr;
    for (int i = 0; i < ct; i++) {
        def_ent_t* de = &dl[i].de;
        if (head != nullptr && option_streqvcmp(head->de_name, de->de_name) == 0) {
            def_ent_t* last = def_last_twin(head);
            last->de_twin = de;
            de->de_ptwin = last;
            de->de_index = last->de_index + 1;
            set_def_last_twin(head, de);
            continue;
        }
        if (prev_head != nullptr) prev_head->de_next = de;
        head = prev_head = de;
        de->de_index = 0;
    }
}

void parse_mac_args(templ_t* tpl, macro_t* mac) {
    mac->md_sib_idx = 0;
    mac->md_res = 0;
    if (mac->md_txt_off == 0) return;
    char* text = pool_text(tpl, mac->md_txt_off);
    int ct = count_named_values(text);
    if (ct == 0) return;
    def_list_t* dl = static_cast<def_list_t*>(fw_malloc(static_cast<size_t>(ct) * sizeof(def_list_t)));
    memset(static_cast<void*>(dl), 0, static_cast<size_t>(ct) * sizeof(def_list_t));
    mac->md_res = reinterpret_cast<uintptr_t>(dl);  // owned by the record from here
    fill_in_values(text, dl, ct);
    if (ct > 1) {
        order_def_list(dl, ct);
        link_twins(dl, ct);
    }
    mac->md_sib_idx = ct;
}

void mUnload_Define(macro_t* mac) {
    free(reinterpret_cast<def_list_t*>(mac->md_res));
    mac->md_res = 0;
}

// ---- calling -------------------------------------------------------------------------

// The text of a Scheme result for an argument: a string's copy, a number
// as an unsigned 32-bit value (truncated toward zero, then taken modulo
// 2^32, at any magnitude; 0 for one that is not finite or not real),
// otherwise empty.
static char* scm_arg_text(SCM v) {
    if (scm_is_string(v)) return fw_strdup(zp_scm2zchars(v, "macro argument"));
    if (scm_is_number(v)) {
        unsigned long n = 0;
        if (scm_is_real(v)) {
            SCM x = SCM_INUM0;
            if (scm_is_true(scm_exact_p(v)))
                x = scm_truncate_number(v);
            else if (std::isfinite(scm_to_double(v)))
                x = scm_inexact_to_exact(scm_truncate_number(v));
            n = scm_to_uint32(scm_modulo(x, scm_from_uint64(UINT64_C(1) << 32)));
        }
        return aprf("%lu", n);
    }
    return nullptr;
}

// The value of an argument evaluated at this call; null for the empty text
// or a text that is not allocated (returned through *fixed).
static char* eval_arg(char* expr, int arg_no, char** fixed) {
    *fixed = empty_val;
    for (char* p = expr;;) {
        switch (*p) {
        case '\0':
            return nullptr;
        case ';':
            p = strchr(p, '\n');
            if (p == nullptr) return nullptr;
            p = skip_ws(p + 1);
            continue;
        case '(':
            ZP_TRACE(TRACE_EXPRESSIONS, "eval for arg %d:\n\t`%s'\n", arg_no, p);
            return scm_arg_text(zp_eval(p));
        case '`':
            ZP_TRACE(TRACE_EXPRESSIONS, "eval for arg %d:\n\t`%s'\n", arg_no, p);
            return shell_cmd(p + 1);
        default:
            *fixed = p;
            return nullptr;
        }
    }
}

namespace {
// The evaluated arguments of one call.  The values they replace are put
// back when the call ends, so a call site re-entered by recursion never
// sees a value freed by another call.  While the arguments are evaluated, a
// name whose values are still to be computed is hidden from lookups (unless
// the call site is already active, when it holds the caller's own values),
// so an expression sees the caller's definitions and the arguments
// evaluated before it.
struct call_args_t {
    def_list_t* dl;
    int ct;
    // Per argument: the value it replaces, the value made for this call,
    // the name of a hidden head.  On the stack for the usual few arguments.
    char* small[3 * 8];
    std::unique_ptr<char*[]> big;
    char** saved = nullptr;
    char** made = nullptr;
    char** names = nullptr;
    call_args_t(def_list_t* d, int c) : dl(d), ct(c) {}
    ~call_args_t() {
        if (saved == nullptr) return;
        for (int i = 0; i < ct; i++) {
            if (names[i] != nullptr) dl[i].de.de_name = names[i];
            if (dl[i].pzExpr == nullptr) continue;
            free(made[i]);
            dl[i].de.de_val.dvu_text = saved[i];
        }
    }
    // The index of the last entry of the name group starting at `i`.
    int group_end(int i) const {
        while (i + 1 < ct && dl[i].de.de_twin == &dl[i + 1].de) i++;
        return i;
    }
    void build_defs(bool hide) {
        char** buf = small;
        if (ct > 8) {
            big.reset(new char*[3 * static_cast<size_t>(ct)]);
            buf = big.get();
        }
        std::fill(buf, buf + 3 * ct, nullptr);
        saved = buf;
        made = buf + ct;
        names = buf + 2 * ct;
        for (int i = 0; i < ct; i++) saved[i] = dl[i].de.de_val.dvu_text;
        if (hide)
            for (int i = 0; i < ct; i = group_end(i) + 1)
                for (int j = i; j <= group_end(i); j++)
                    if (dl[j].pzExpr != nullptr) {
                        names[i] = dl[i].de.de_name;
                        dl[i].de.de_name = empty_val;
                        break;
                    }
        for (int i = 0; i < ct; i = group_end(i) + 1) {
            int last = group_end(i);
            for (int j = i; j <= last; j++) {
                if (dl[j].pzExpr == nullptr) continue;
                char* fixed;
                made[j] = eval_arg(dl[j].pzExpr, j + 1, &fixed);
                dl[j].de.de_val.dvu_text = made[j] != nullptr ? made[j] : fixed;
            }
            if (names[i] != nullptr) {
                dl[i].de.de_name = names[i];
                names[i] = nullptr;
            }
        }
    }
};
struct ctx_restore_t {
    def_ctx_t saved;
    ~ctx_restore_t() { curr_def_ctx = saved; }
};
}  // namespace

static bool needs_eval(const def_list_t* dl, int ct) {
    for (int i = 0; i < ct; i++)
        if (dl[i].pzExpr != nullptr) return true;
    return false;
}

macro_t* mFunc_Define(templ_t* tpl, macro_t* mac) {
    templ_t* def = static_cast<templ_t*>(mac->md_pvt);
    int ct = mac->md_sib_idx;
    def_list_t* dl = reinterpret_cast<def_list_t*>(mac->md_res);
    if (OPT_VALUE_TRACE > TRACE_NOTHING) {
        fprintf(trace_fp, "Template macro %s invoked with %d args\n", def->td_name, ct);
        if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
            fprintf(trace_fp, "\tfrom %s line %d\n", tpl->td_file, mac->md_line);
    }
    if (ct == 0 || dl == nullptr) {
        gen_new_block(def);
        return mac + 1;
    }
    ctx_restore_t restore{curr_def_ctx};
    curr_def_ctx.dcx_defent = &dl[0].de;
    curr_def_ctx.dcx_prev = &restore.saved;
    call_args_t args(dl, ct);
    if (needs_eval(dl, ct)) args.build_defs(mac->md_end_idx == 0);
    // md_end_idx of a call site counts its calls in progress: this one from
    // the moment its arguments are made.
    struct active_t {
        macro_t* mac;
        explicit active_t(macro_t* m) : mac(m) { mac->md_end_idx++; }
        ~active_t() { mac->md_end_idx--; }
    } active{mac};
    gen_new_block(def);
    return mac + 1;
}

// ---- INVOKE ----------------------------------------------------------------------------

// Split the INVOKE text into the name expression and the arguments.
static void prep_invoke_args(templ_t* tpl, macro_t* mac) {
    if (mac->md_txt_off == 0) zp_abend_at("The INVOKE macro requires a name");
    char* text = pool_text(tpl, mac->md_txt_off);
    char* end = const_cast<char*>(skip_expr(text, strlen(text)));
    mac->md_name_off = mac->md_txt_off;
    mac->md_txt_off = 0;
    if (*end != '\0') {
        if (!is_ws(*end)) zp_abend_at("The INVOKE macro name not space separated");
        *end = '\0';
        char* args = skip_ws(end + 1);
        if (*args != '\0') mac->md_txt_off = static_cast<uintptr_t>(args - tpl->td_text);
    }
    parse_mac_args(tpl, mac);
}

static templ_t* resolve_macro(const char* name) {
    templ_t* def = find_tpl(name);
    if (def == nullptr) zp_abend_fmt("Could not resolve macro name: '%s'", name);
    return def;
}

macro_t* mFunc_Invoke(templ_t* tpl, macro_t* mac) {
    // An INVOKE not yet prepared has no name of its own.
    if (mac->md_name_off == 0) prep_invoke_args(tpl, mac);
    const char* name = pool_text(tpl, mac->md_name_off);
    if (is_name_start(*name)) {
        mac->md_code = FTYP_DEFINE;
        mac->md_pvt = resolve_macro(name);
        return mFunc_Define(tpl, mac);
    }
    SCM v = eval(name);
    mac->md_pvt = resolve_macro(zp_scm2zchars(v, "mac name"));
    return mFunc_Define(tpl, mac);
}

// ---- DEBUG -------------------------------------------------------------------------------

macro_t* mLoad_Debug(templ_t* tpl, macro_t* mac, const char** p_scan) {
    if (OPT_VALUE_TRACE == TRACE_NOTHING) return mLoad_Comment(tpl, mac, p_scan);
    return mLoad_Unknown(tpl, mac, p_scan);
}

macro_t* mFunc_Debug(templ_t* tpl, macro_t* mac) {
    static char dbg_char = '\0';
    static const char dbg_chars[] = "ZephrinNUT.";
    const char* text = mac->md_txt_off != 0 ? pool_text(tpl, mac->md_txt_off) : "";
    ivk_info_t* ii = curr_ivk_info;
    int for_idx = ii->ii_for_depth > 0 ? ii->ii_for_data[ii->ii_for_depth - 1].for_index : -1;
    fprintf(trace_fp, "  --  DEBUG %s -- FOR index %d", text, for_idx);

    const char* digit = strpbrk(text, "0123456789");
    long num = digit != nullptr ? strtol(digit, nullptr, 10) : for_idx;
    if (num >= 0 && num <= 10)
        dbg_char = dbg_chars[num];
    else if (num < 0)
        dbg_char = 'X';
    else
        dbg_char = static_cast<char>(dbg_char + 1);
    if (isprint(static_cast<unsigned char>(dbg_char))) fprintf(trace_fp, " (%c)", dbg_char);
    fputc('\n', trace_fp);
    return mac + 1;
}
