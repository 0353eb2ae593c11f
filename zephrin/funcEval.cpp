// Expression macros and their evaluation, the display of Scheme values, the
// `emit' and `error-source-line' procedures, and the control-flow and
// miscellaneous macros: names, INCLUDE, BREAK/CONTINUE, RETURN, plus the
// loop-body and invocation-level runners the block macros use.
#include "funcEval.h"

#include "loadPseudo.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "defFind.h"
#include "expGuile.h"
#include "funcDef.h"
#include "funcFor.h"
#include "functions.h"
#include "tpLoad.h"
#include "tpProcess.h"
#include "zpBoot.h"
#include "zpWrite.h"
#include "zpShell.h"

// Turns the text of an expression macro into a type word at load time and evaluates it when the
// template runs. mLoad_Expr packs the form and the kind of text into md_res, eval_mac_expr reads
// them back from cur_macro, and mFunc_Expr writes the result to the current output. Names whose
// meaning is open until the first run go through mFunc_Unknown, which turns them into a call or an
// expression. Flushes are owed through one shared pending_fp. BREAK, CONTINUE and RETURN are C++
// exceptions, matched by address in call_gen_block and gen_new_block.
const char no_def_str[] = "";

#define CC(c) ZP_CLASS(CC_##c)

static inline bool is_ws(char ch) {
    return is_zp_char_map_char(static_cast<unsigned char>(ch), CC(WHITE_SPACE));
}

// Offset 0 stands for "no text" throughout, so a caller can pass the result on without testing for
// null.
const char* tpl_text(templ_t* tpl, macro_t* mac) {
    return mac->md_txt_off != 0 ? pool_text(tpl, mac->md_txt_off) : "";
}

void tpl_warning(templ_t* tpl, macro_t* mac, const char* msg) {
    fprintf(trace_fp, "Warning in template %s, line %d\n\t%s\n", tpl->td_file, mac->md_line, msg);
}

// The text must be writable, as span_quote strips the quoting in place. Run it once per text:
// '(x)' in quotes gives the string type and leaves (x), which a second run would take for Scheme.
int expr_type(char* text) {
    switch (*text) {
    case '"':
    case '\'':
        span_quote(text);
        return EXPR_TYPE_STRING;
    case '(':
    case ';':
        return EXPR_TYPE_SCHEME;
    case '`':
        span_quote(text);
        return EXPR_TYPE_SHELL;
    default:
        return EXPR_TYPE_STRING;
    }
}

// ---- loading ----

macro_t* mLoad_Expr(templ_t* tpl, macro_t* mac, const char** p_scan) {
    // On entry md_txt_off holds the address of the source text and md_res its length. Each way out
    // replaces both, with a pool offset and a type word.
    const char* src = reinterpret_cast<const char*>(mac->md_txt_off);
    size_t len = mac->md_res;
    if (src == nullptr || len == 0) {
        if (mac->md_code == FTYP_INCLUDE) zp_abend_at("The INCLUDE macro requires a file name");
        mac->md_txt_off = 0;
        mac->md_res = 0;
        return mac + 1;
    }

    uintptr_t res = 0;
    // The first character picks the form. Quotes, Scheme and `{' need no definition; `-', `?' and
    // `%' are prefixes of a name; anything else starts a plain name.
    switch (*src) {
    case '"':
    case '\'':
    case '`':
    case '(':
    case ';': {
        // Copied as any argument text (leading `;' comment lines dropped).
        mLoad_Unknown(tpl, mac, p_scan);
        // The Scheme type is decided from the source. Quoted text goes through expr_type on the
        // pool copy, which also strips its quotes there.
        int type = (*src == '(' || *src == ';') ? EXPR_TYPE_SCHEME
                                                : expr_type(pool_text(tpl, mac->md_txt_off));
        // A Scheme text gives 0x800 + 1 = 0x801. The high bit makes eval_mac_expr skip the lookup.
        mac->md_res = EXPR_NO_DEFINE + static_cast<uintptr_t>(type);
        return mac + 1;
    }
    case '{':
        // The brace stays part of the text, so the shell sees the whole group.
        mac->md_txt_off = pool_add(tpl, src, len);
        mac->md_res = EXPR_NO_DEFINE + EXPR_TYPE_SHELL;
        return mac + 1;
    case '-':
        res = EXPR_IF_ABSENT;
        src++, len--;
        break;
    case '?':
        res = EXPR_ALTERNATIVE;
        src++, len--;
        // `?%' sets both bits, 0x600: a defined value is formatted with the first text, and an
        // undefined one gives the second text as it stands.
        if (len > 0 && *src == '%') {
            res |= EXPR_FORMATTED;
            src++, len--;
        }
        break;
    case '%':
        res = EXPR_FORMATTED;
        src++, len--;
        break;
    default:
        break;
    }

    // The name, in canonical form, in the pool; the white space after it
    // belongs to it.
    char* name = tpl->td_scan;
    // The pool ends where the template's allocation ends. The name is written straight at td_scan,
    // without pool_add, so the room for it has to be checked here first.
    char* limit = reinterpret_cast<char*>(tpl) + tpl->td_size;
    if (static_cast<size_t>(limit - name) <= len + 1) zp_abend_at("template text pool overflow");
    // The result is the number of characters left after the name, which is how the argument text
    // is found below. A negative one means the name is not valid.
    int left = canonical_name(name, src, static_cast<int>(len));
    if (left < 0 || static_cast<size_t>(left) > len) zp_abend_at("Invalid definition name");
    mac->md_name_off = static_cast<uintptr_t>(name - tpl->td_text);
    // Claims the name and its NUL. This must come before pool_add, which would otherwise put the
    // argument text over the name.
    tpl->td_scan = name + strlen(name) + 1;

    // A bare name gets type word 0, EXPR_TYPE_VALUE, and yields the definition's own value. The
    // prefixed forms choose or format a text, so without one they are an error.
    if (left == 0) {
        if (res != 0) zp_abend_at("No text for unfound value");
        mac->md_txt_off = 0;
        mac->md_res = 0;
        return mac + 1;
    }

    // The rest, followed by two NULs.
    const char* rest = src + len - left;
    mac->md_txt_off = pool_add(tpl, rest, static_cast<size_t>(left));
    char* text = pool_text(tpl, mac->md_txt_off);
    *tpl->td_scan++ = '\0';

    if (res & EXPR_ALTERNATIVE) {
        // The first expression has to end before the text does, with white space after it. That
        // blank becomes the NUL between the two texts.
        const char* end = skip_expr(text, static_cast<size_t>(left));
        if (end >= text + left || *end == '\0') zp_abend_at("`?' needs two expressions");
        if (!is_ws(*end)) zp_abend_at("No space between expressions");
        char* e = text + (end - text);
        *e++ = '\0';
        while (is_ws(*e)) e++;
        if (*e == '\0') zp_abend_at("`?' needs two expressions");
        // The second type sits four bits up. For `?' with a quoted first text and a backquoted
        // second one the word is 0x200 + (2 << 4) + 3 = 0x223.
        res += static_cast<uintptr_t>(expr_type(e)) << EXPR_TYPE2_SHIFT;
        // In this form md_end_idx is not a macro index but the pool offset of the second text;
        // eval_mac_expr reads it that way.
        mac->md_end_idx = static_cast<int>(e - tpl->td_text);
    }
    // Left until the two texts are split, because unquoting rewrites the first one in place and
    // skip_expr needs its quotes to find the end.
    res += static_cast<uintptr_t>(expr_type(text));
    mac->md_res = res;
    return mac + 1;
}

// ---- evaluation ----

namespace {
// A heap text freed unless handed on.
struct heap_text_t {
    char* p = nullptr;
    ~heap_text_t() { free(p); }
    // Hands the text over: the destructor then frees null, which does nothing.
    char* release() {
        char* r = p;
        p = nullptr;
        return r;
    }
};
}  // namespace

static const char block_warning[] = "attempted to use block macro in eval expression";

// The value used as a format: the `%' forms.
static char* format_value(const char* fmt, const char* value) {
    // The template's text is the format and the definition's value its single argument.
    fv_arg_t arg = fv_str(value);
    char* res = nullptr;
    if (fv_asprintfv(&res, fmt, &arg, 1) < 0 || res == nullptr) {
        char msg[512];
        snprintf(msg, sizeof msg, "could not allocate for or formatting failed on:\n%s", fmt);
        zp_abend_at(msg);
    }
    return res;
}

// Works in two steps: the type word and the lookup choose a text and its type, then the type
// decides how the text becomes the result. A result that is not allocated belongs to the pool, a
// definition or the Scheme side, so the caller must leave it alone.
const char* eval_mac_expr(bool* allocated) {
    templ_t* tpl = current_tpl;
    macro_t* mac = cur_macro;
    uintptr_t code = mac->md_res;
    *allocated = false;

    heap_text_t fmt;
    const char* text;
    int type;
    def_ent_t* ent = nullptr;

    if (code & EXPR_NO_DEFINE) {
        text = tpl_text(tpl, mac);
        type = static_cast<int>(code & EXPR_TYPE_MASK);
    } else {
        bool indexed = false;
        // The entry, or its absence, decides between the texts of the `-' and `?' forms.
        ent = find_def_ent(pool_text(tpl, mac->md_name_off), &indexed);
        if (ent != nullptr) {
            // The `-' text stands in for a missing definition, so a defined name yields nothing
            // here.
            if (code & EXPR_IF_ABSENT) return "";
            bool is_text = ent->de_type == VALTYP_TEXT;
            // A block has no text to show or to format. It may still pick the first text of a `?'
            // form, since its value is not used there.
            if (!is_text && (mac->md_txt_off == 0 || (code & EXPR_FORMATTED))) {
                tpl_warning(tpl, mac, block_warning);
                return "";
            }
            // The formatted result still goes through the type switch: with a backquoted format
            // the value is put into the command first, and then the command is run.
            if (code & EXPR_FORMATTED)
                text = fmt.p = format_value(tpl_text(tpl, mac), ent->de_val.dvu_text);
            else
                text = mac->md_txt_off != 0 ? tpl_text(tpl, mac) : ent->de_val.dvu_text;
            type = static_cast<int>(code & EXPR_TYPE_MASK);
        } else {
            switch (code & (EXPR_IF_ABSENT | EXPR_ALTERNATIVE)) {
            case 0:
                // Also reached by a `%' form whose name is undefined. The address tells callers
                // that the definition is missing; mFunc_Expr just sees empty text.
                return no_def_str;
            case EXPR_IF_ABSENT:
                text = tpl_text(tpl, mac);
                type = static_cast<int>(code & EXPR_TYPE_MASK);
                break;
            case EXPR_ALTERNATIVE:
                // The second text and its own type; no formatting is done here, even for `?%'.
                text = pool_text(tpl, static_cast<uintptr_t>(mac->md_end_idx));
                type = static_cast<int>((code >> EXPR_TYPE2_SHIFT) & EXPR_TYPE_MASK);
                break;
            default:
                // mLoad_Expr sets at most one of the two bits, so both together mean a damaged
                // type word.
                zp_abend_at("PROGRAM ERROR:  ambiguous expr code");
            }
        }
    }

    switch (type) {
    case EXPR_TYPE_VALUE:
        return ent != nullptr ? ent->de_val.dvu_text : "";
    case EXPR_TYPE_SCHEME: {
        const char* res = zp_eval_display(text);
        // The formatted text can be freed only after the evaluation, because `text' may point into
        // it.
        free(fmt.release());
        return res;
    }
    case EXPR_TYPE_SHELL: {
        char* out = shell_cmd(text);
        free(fmt.release());
        // No output becomes a literal, and *allocated stays false so that the caller does not free
        // it.
        if (out == nullptr) return "";
        *allocated = true;
        return out;
    }
    default:  // EXPR_TYPE_STRING
        // A formatted string is itself the result, so its ownership passes to the caller. Pool
        // text and definition values keep *allocated false.
        if (fmt.p != nullptr) *allocated = true;
        fmt.release();
        return text;
    }
}

macro_t* mFunc_Expr(templ_t*, macro_t* mac) {
    bool allocated;
    const char* res = eval_mac_expr(&allocated);
    // An empty result writes nothing and leaves no flush owed.
    if (*res != '\0') {
        zp_write(cur_fpstack->stk_fp, res, strlen(res));
        note_result_written(cur_fpstack->stk_fp);
    }
    if (allocated) free(const_cast<char*>(res));
    return mac + 1;
}

// ---- output flushing ----

static FILE* pending_fp = nullptr;  // the output whose flush is owed
static int stdout_shared = -1;      // standard output shares a file with standard error

static bool stdout_is_shared() {
    // -1 means not tested yet; the answer is then kept for the rest of the run.
    if (stdout_shared < 0) {
        struct stat so, se;
        // A terminal counts as shared at once. Otherwise the same device and inode on both
        // descriptors mean one file, as after 2>&1.
        stdout_shared = isatty(STDOUT_FILENO) ||
                        (fstat(STDOUT_FILENO, &so) == 0 && fstat(STDERR_FILENO, &se) == 0 &&
                         so.st_dev == se.st_dev && so.st_ino == se.st_ino);
    }
    return stdout_shared != 0;
}

void note_result_written(FILE* fp) {
    if (OPT_VALUE_TRACE > TRACE_NOTHING || (fp == stdout && stdout_is_shared())) {
        fflush(fp);
        return;
    }
    // One stream at most can owe a flush, so a change of output settles the old debt before the
    // new stream takes its place.
    if (pending_fp != nullptr && pending_fp != fp) flush_pending_result();
    pending_fp = fp;
}

void flush_pending_result() {
    FILE* fp = pending_fp;
    if (fp == nullptr) return;
    // Cleared before the search, so the debt is gone even if the stream has been closed meanwhile.
    // The old pointer is compared with the open streams and not used until one matches.
    pending_fp = nullptr;
    // Only a stream still open: closing has flushed the others.
    for (out_stack_t* stk = cur_fpstack; stk != nullptr; stk = stk->stk_prev)
        if (stk->stk_fp == fp) {
            fflush(fp);
            return;
        }
    // Standard output may owe a flush without being on the output stack.
    if (fp == stdout) fflush(stdout);
}

SCM eval(const char* expr) {
    // Has to come before the first scm_ call below, plain strings included, since they too become
    // Scheme values.
    zp_need_guile();
    switch (*expr) {
    case '"':
    case '\'': {
        heap_text_t t;
        // Unquoting changes the text in place, so it is done on a copy. The caller's text, such as
        // a FOR range in the pool, stays intact for the next run.
        t.p = fw_strdup(expr);
        span_quote(t.p);
        return scm_from_latin1_string(t.p);
    }
    case '(':
    case ';':
        return zp_eval(expr);
    case '`': {
        heap_text_t t;
        t.p = fw_strdup(expr);
        span_quote(t.p);
        heap_text_t out;
        out.p = shell_cmd(t.p);
        // A command without a result gives the empty string, so the caller gets a Scheme string
        // either way. Guile copies the text, so both heap copies can go on return.
        return scm_from_latin1_string(out.p != nullptr ? out.p : "");
    }
    default:
        return scm_from_latin1_string(expr);
    }
}

// ---- display of Scheme values ----

// A number's text: an unsigned 32-bit integer in decimal as "%lu" gives
// it; any other number (negative, wider, a fraction, inexact) as Guile
// writes it in base 10.
static SCM number_text_body(void* p) {
    return scm_number_to_string(*static_cast<SCM*>(p), scm_from_int(10));
}

const char* scm2display(SCM s) {
    // Shared by the character, small number and procedure cases, so a second call may overwrite
    // the first result. The longest of these, a procedure with 16 hex digits, takes 35 bytes with
    // its NUL.
    static char buf[48];
    switch (zp_scm_type_e(s)) {
    case GH_TYPE_UNDEFINED:
        return "";
    case GH_TYPE_BOOLEAN:
        return scm_is_true(s) ? "1" : "0";
    case GH_TYPE_SYMBOL:
        // Its name: the not-a-string check guards procedure arguments only.
        return zp_scm2zchars(scm_symbol_to_string(s), "SCM Result");
    case GH_TYPE_STRING:
        return zp_scm2zchars(s, "SCM Result");
    case GH_TYPE_CHAR: {
        scm_t_wchar ch = SCM_CHAR(s);
        // Codes up to 255 fit in one byte; a wider one such as U+03BB (955) shows as `?'.
        buf[0] = ch < 256 ? static_cast<char>(ch) : '?';
        buf[1] = '\0';
        return buf;
    }
    case GH_TYPE_VECTOR:
        return "** Vector **";
    case GH_TYPE_PAIR:
        return "** Pair **";
    case GH_TYPE_NUMBER:
        // 42 is printed here, while -1 and 1/2 fail the test and go to Guile. The range check also
        // makes sure that scm_to_uint32 cannot raise an error.
        if (scm_is_unsigned_integer(s, 0, UINT32_MAX)) {
            snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(scm_to_uint32(s)));
            return buf;
        }
        return zp_scm2zchars(zp_guile_call(number_text_body, &s), "SCM Result");
    case GH_TYPE_PROCEDURE:
        snprintf(buf, sizeof buf, "** Procedure 0x%08lX **",
                 static_cast<unsigned long>(SCM_UNPACK(s)));
        return buf;
    case GH_TYPE_LIST:
        return "** LIST **";
    default:
        return "** UNKNOWN **";
    }
}

// ---- emit ----

static FILE* emit_fp = nullptr;  // target of the outermost emit call
// Above zero, emit_fp is already chosen, and an inner call keeps it instead of going back to the
// current output.
static int emit_depth = 0;

static void emit_text(const char* text, size_t len) {
    fwrite(text, 1, len, emit_fp);
    // Flushed at once, so emitted text does not take part in the pending_fp scheme.
    fflush(emit_fp);
}

static void emit_string(SCM s) {
    size_t len = scm_c_string_length(s);
    if (len == 0) return;
    emit_text(zp_scm2zchars(s, "emit"), len);
}

// `top' tells a direct argument of emit from a list element, which matters for numbers: (emit 1
// "x") sends x one output down, while (emit '(1 "x")) writes 1x.
static void emit_value(SCM v, bool top) {
    if (scm_is_string(v)) {
        emit_string(v);
    } else if (scm_is_pair(v) || scm_is_null(v)) {
        for (; scm_is_pair(v); v = SCM_CDR(v)) emit_value(SCM_CAR(v), false);
    } else if (scm_is_number(v)) {
        if (top) {
            // A port number: the output that many entries below the current.
            unsigned long n = scm_is_unsigned_integer(v, 0, ULONG_MAX) ? scm_to_ulong(v) : ULONG_MAX;
            out_stack_t* stk = cur_fpstack;
            for (unsigned long i = 0; i < n && stk != nullptr; i++) stk = stk->stk_prev;
            if (stk == nullptr || stk->stk_fp == nullptr) zp_abend_fmt("invalid emission port: %lu", n);
            emit_fp = stk->stk_fp;
        } else {
            emit_string(scm_number_to_string(v, SCM_UNDEFINED));
        }
    } else {
        const char* t = scm2display(v);
        emit_text(t, strlen(t));
    }
}

SCM zp_scm_emit(SCM list) {
    // The target chosen by port numbers holds until the outermost call ends.
    struct depth_t {
        depth_t() {
            if (emit_depth++ == 0) emit_fp = cur_fpstack != nullptr ? cur_fpstack->stk_fp : stdout;
        }
        // As a destructor it also runs when an exception leaves the call, so a port chosen by a
        // failed emit does not last into the next one.
        ~depth_t() {
            if (--emit_depth == 0) emit_fp = nullptr;
        }
    } depth;
    for (; scm_is_pair(list); list = SCM_CDR(list)) emit_value(SCM_CAR(list), true);
    return SCM_UNDEFINED;
}

SCM zp_scm_error_source_line() {
    if (cur_macro != nullptr && cur_macro->md_code == -1 && pm_scheme_text != nullptr) {
        // An expression of a template header: no template record exists yet.
        fprintf(stderr, "\nGuile/Scheme evaluation error in %s line %d:  %s\n",
                pm_scheme_file != nullptr ? pm_scheme_file : "", cur_macro->md_line,
                pm_scheme_text);
        fflush(stderr);
        return SCM_UNDEFINED;
    }
    // Without a template and a macro there is no position to report.
    if (current_tpl == nullptr || cur_macro == nullptr) return SCM_UNDEFINED;
    fprintf(stderr, "\nGuile/Scheme evaluation error in %s line %d:  %s\n",
            current_tpl->td_name != nullptr ? current_tpl->td_name : "", cur_macro->md_line,
            tpl_text(current_tpl, cur_macro));
    fflush(stderr);
    return SCM_UNDEFINED;
}

// ---- running bodies and invocation levels ----

loop_jmp_type_t call_gen_block(const void* jbuf, templ_t* tpl, macro_t* mac, macro_t* end_mac) {
    try {
        gen_block(tpl, mac, end_mac);
    } catch (const zp_loop_jump& jmp) {
        // The jump belongs to another loop and travels on, running the destructors on its way.
        if (jmp.target != jbuf) throw;
        return jmp.code == LOOP_JMP_NEXT ? LOOP_JMP_OKAY : LOOP_JMP_BREAK;
    }
    return LOOP_JMP_OKAY;
}

// Runs a whole template as a new invocation level. The level record lives on the C++ stack and is
// linked in front of the current one, so its loops are apart from the caller's.
void gen_new_block(templ_t* tpl) {
    struct level_t {
        ivk_info_t ii{};
        templ_t* saved_tpl = current_tpl;
        level_t() {
            ii.ii_prev = curr_ivk_info;
            ii.ii_depth = curr_ivk_info->ii_depth + 1;
            // The record's own address is its identity: RETURN throws ii_env and the handler below
            // compares it with &level.ii.
            ii.ii_env = &ii;
            curr_ivk_info = &ii;
        }
        ~level_t() {
            // Loops left behind by an abandoned level go with it.
            if (ii.ii_for_data != nullptr) free_for_context(1);
            // Must follow the freeing of the loops, as free_for_context works on the level that
            // curr_ivk_info points to.
            curr_ivk_info = ii.ii_prev;
            current_tpl = saved_tpl;
        }
    } level;
    try {
        gen_block(tpl, tpl->td_macros, tpl->td_macros + tpl->td_mac_ct);
    } catch (const zp_return_jump& jmp) {
        if (jmp.target != &level.ii) throw;
    }
}

// ---- name macros ----

macro_t* mFunc_Unknown(templ_t* tpl, macro_t* mac) {
    char* name = pool_text(tpl, mac->md_name_off);
    // Canonical once, here, so that later runs look it up as stored.
    if (*name != '\0' && *name != '.') {
        char canon[DEF_NAME_BUF_SIZE];
        int len = static_cast<int>(strlen(name));
        // The new name replaces the old one in the pool, so it is taken only if the whole name was
        // valid and the result is no longer than the space it had.
        if (len < DEF_NAME_BUF_SIZE && canonical_name(canon, name, len) == 0 &&
            strlen(canon) <= static_cast<size_t>(len))
            strcpy(name, canon);
    }

    templ_t* def = find_tpl(name);
    if (def != nullptr) {
        ZP_TRACE(TRACE_EVERYTHING, "remapped to '%s' (%2X) in %s at line %d\n", "Invoke",
                 static_cast<unsigned>(mac->md_code), tpl->td_file, mac->md_line);
        // With the code changed to FTYP_DEFINE the macro no longer counts as unknown, which keeps
        // parse_mac_args from working on an already parsed text.
        mac->md_code = FTYP_DEFINE;
        mac->md_pvt = def;
        parse_mac_args(tpl, mac);
        return mFunc_Define(tpl, mac);
    }

    ZP_TRACE(TRACE_EVERYTHING, "remapped to '%s' (%2X) in %s at line %d\n", "Expr",
             static_cast<unsigned>(mac->md_code), tpl->td_file, mac->md_line);
    ZP_TRACE(TRACE_EVERYTHING, "\tbased on %s\n", name);
    mac->md_code = FTYP_EXPR;
    // No prefix bits are set here. With text, a defined name gives that text and an undefined one
    // gives nothing; without text, the value itself is the result.
    mac->md_res = mac->md_txt_off == 0
                      ? static_cast<uintptr_t>(EXPR_TYPE_VALUE)
                      : static_cast<uintptr_t>(expr_type(pool_text(tpl, mac->md_txt_off)));
    ZP_TRACE(TRACE_EVERYTHING, "\tcode %lX -- %s\n", static_cast<unsigned long>(mac->md_res),
             tpl_text(tpl, mac));
    return mFunc_Expr(tpl, mac);
}

// ---- INCLUDE ----

macro_t* mFunc_Include(templ_t* tpl, macro_t* mac) {
    bool allocated;
    const char* fname = eval_mac_expr(&allocated);
    // Undoes the include however it ends, by return or by exception: the template is unloaded,
    // current_tpl and the depth go back, and the name is freed last.
    struct include_t {
        const char* name;
        bool allocated;
        templ_t* saved_tpl = current_tpl;
        templ_t* loaded = nullptr;
        include_t(const char* n, bool a) : name(n), allocated(a) { include_depth++; }
        ~include_t() {
            if (loaded != nullptr) tpl_unload(loaded);
            current_tpl = saved_tpl;
            include_depth--;
            if (allocated) free(const_cast<char*>(name));
        }
    } inc(fname, allocated);
    // An empty name includes nothing; the guard above still cleans up.
    if (*fname == '\0') return mac + 1;

    flush_pending_result();  // the template read may be an output
    inc.loaded = tpl_load(fname, tpl->td_file);
    templ_t* itpl = inc.loaded;

    // The included text does not add its final white space.
    if (itpl->td_mac_ct > 0) {
        macro_t* last = itpl->td_macros + itpl->td_mac_ct - 1;
        if (last->md_code == FTYP_TEXT) {
            char* txt = pool_text(itpl, last->md_txt_off);
            char* end = txt + strlen(txt);
            while (end > txt && is_ws(end[-1])) end--;
            *end = '\0';
            // The length has to follow the cut: "x\n\n" becomes "x" with md_res 1. A text that was
            // all white space is dropped by lowering the macro count.
            last->md_res = static_cast<uintptr_t>(end - txt);
            if (end == txt) itpl->td_mac_ct--;
        }
    }

    ZP_TRACE(TRACE_SERVER_SHELL, "Template %s included\n", itpl->td_file);
    ZP_TRACE(TRACE_EVERYTHING, "\tfrom %s line %d\n", tpl->td_file, mac->md_line);

    // As a level of its own, the included template can RETURN without ending this one, and its
    // BREAK does not see the loops around the INCLUDE.
    gen_new_block(itpl);
    return mac + 1;
}

// ---- BREAK, CONTINUE, RETURN ----

macro_t* mFunc_Break(templ_t*, macro_t* mac) {
    bool is_break = mac->md_code == FTYP_BREAK;
    // Looks at the current level alone, so a loop of a calling template cannot be left from here.
    ivk_info_t* ii = curr_ivk_info;
    if (ii->ii_for_data == nullptr || ii->ii_for_depth <= 0)
        zp_abend_fmt("Cannot %s from outside a loop", is_break ? "break" : "continue");
    // for_env of the innermost loop is the address mFunc_For gave to call_gen_block, which is how
    // the jump finds its loop.
    throw zp_loop_jump{static_cast<int>(is_break ? LOOP_JMP_BREAK : LOOP_JMP_NEXT),
                       ii->ii_for_data[ii->ii_for_depth - 1].for_env};
}

macro_t* mFunc_Return(templ_t*, macro_t*) {
    // Drops the level's loops before the jump, so the loop guards that unwind afterwards find
    // nothing left to pop.
    free_for_context(1);
    // The root level was not entered through an invocation, so there is nothing to return to.
    if (curr_ivk_info == &root_ivk_info || curr_ivk_info->ii_prev == nullptr)
        zp_abend_at("RETURN out of context");
    throw zp_return_jump{curr_ivk_info->ii_env};
}
