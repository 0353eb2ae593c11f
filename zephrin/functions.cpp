// The macro function tables and the macro functions that belong to the
// parser itself: text, names, comments, bogus codes, BREAK/CONTINUE/RETURN
// at load time and the block-ending loader; plus the block mechanism.
#include "functions.h"

#include "defFind.h"

#include <cstring>

#include "loadPseudo.h"
#include "tpParse.h"
#include "tpProcess.h"
#include "zpWrite.h"

// Maps each macro function code to its loader, run-time handler and unloader, and supplies the
// block parsing that the block loaders share. A loader receives a record whose md_txt_off is still
// the address of its argument in the source text and whose md_res is the length; it copies what it
// keeps to the template's text pool and leaves a pool offset instead. The loader tables are
// switched through load_proc_table while a block is parsed, so a clause or closing macro is
// accepted just inside its own block. A loader's return value tells the parser which record to
// fill next, or null to end the block.
int defining_macro = 0;
unsigned int include_depth = 0;

// Indexed by macro function code, so the order has to match the three tables below.
const char* const zp_fun_names[FUNC_CT] = {
    "Bogus", "BREAK",  "CASE",    "COMMENT", "CONTINUE", "DEBUG",    "DEFINE", "ELIF",
    "ELSE",  "ENDDEF", "ENDFOR",  "ENDIF",   "ENDWHILE", "ESAC",     "EXPR",   "FOR",
    "IF",    "INCLUDE", "INVOKE", "RETURN",  "SELECT",   "Text",     "Unknown", "WHILE"};

// ---- macro functions built in other modules ----
//
// Until a macro function is built, its loader keeps the macro (mLoad_Pending)
// and its handler ends the run (mFunc_Bogus).  Replace these rows as each
// function lands.
#define LOAD_EXPR     mLoad_Expr
#define LOAD_FOR      mLoad_For
#define LOAD_IF       mLoad_If
#define LOAD_WHILE    mLoad_While
#define LOAD_CASE     mLoad_Case
#define LOAD_DEFINE   mLoad_Define
#define LOAD_DEBUG    mLoad_Debug
#define FUNC_EXPR     mFunc_Expr
#define FUNC_FOR      mFunc_For
#define FUNC_IF       mFunc_If
#define FUNC_WHILE    mFunc_While
#define FUNC_CASE     mFunc_Case
#define FUNC_DEFINE   mFunc_Define
#define FUNC_DEBUG    mFunc_Debug
#define FUNC_INCLUDE  mFunc_Include
#define FUNC_INVOKE   mFunc_Invoke
#define FUNC_UNKNOWN  mFunc_Unknown
#define FUNC_BREAK    mFunc_Break
#define FUNC_RETURN   mFunc_Return
#define UNLOAD_DEFINE mUnload_Define
#define UNLOAD_SELECT mUnload_Select

// Clause and closing codes such as ELIF and ENDIF are bogus here, which makes them fatal outside
// their block. Block loaders override those rows in their own copies.
const load_proc_p_t base_load_table[FUNC_CT] = {
    /* FTYP_BOGUS    */ mLoad_Bogus,
    /* FTYP_BREAK    */ mLoad_Leave,
    /* FTYP_CASE     */ LOAD_CASE,
    /* FTYP_COMMENT  */ mLoad_Comment,
    /* FTYP_CONTINUE */ mLoad_Leave,
    /* FTYP_DEBUG    */ LOAD_DEBUG,
    /* FTYP_DEFINE   */ LOAD_DEFINE,
    /* FTYP_ELIF     */ mLoad_Bogus,
    /* FTYP_ELSE     */ mLoad_Bogus,
    /* FTYP_ENDDEF   */ mLoad_Bogus,
    /* FTYP_ENDFOR   */ mLoad_Bogus,
    /* FTYP_ENDIF    */ mLoad_Bogus,
    /* FTYP_ENDWHILE */ mLoad_Bogus,
    /* FTYP_ESAC     */ mLoad_Bogus,
    /* FTYP_EXPR     */ LOAD_EXPR,
    /* FTYP_FOR      */ LOAD_FOR,
    /* FTYP_IF       */ LOAD_IF,
    /* FTYP_INCLUDE  */ LOAD_EXPR,
    /* FTYP_INVOKE   */ mLoad_Unknown,
    /* FTYP_RETURN   */ mLoad_Leave,
    /* FTYP_SELECT   */ mLoad_Bogus,
    /* FTYP_TEXT     */ mLoad_Unknown,
    /* FTYP_UNKNOWN  */ mLoad_Unknown,
    /* FTYP_WHILE    */ LOAD_WHILE,
};

// Despite the name, these are the run-time handlers. Codes whose records are consumed during
// loading, such as COMMENT and ENDIF, map to mFunc_Bogus, as do ELIF and ELSE, which mFunc_If
// steps through itself.
const hdlr_proc_p_t load_procs[FUNC_CT] = {
    /* FTYP_BOGUS    */ mFunc_Bogus,
    /* FTYP_BREAK    */ FUNC_BREAK,
    /* FTYP_CASE     */ FUNC_CASE,
    /* FTYP_COMMENT  */ mFunc_Bogus,
    /* FTYP_CONTINUE */ FUNC_BREAK,
    /* FTYP_DEBUG    */ FUNC_DEBUG,
    /* FTYP_DEFINE   */ FUNC_DEFINE,
    /* FTYP_ELIF     */ mFunc_Bogus,
    /* FTYP_ELSE     */ mFunc_Bogus,
    /* FTYP_ENDDEF   */ mFunc_Bogus,
    /* FTYP_ENDFOR   */ mFunc_Bogus,
    /* FTYP_ENDIF    */ mFunc_Bogus,
    /* FTYP_ENDWHILE */ mFunc_Bogus,
    /* FTYP_ESAC     */ mFunc_Bogus,
    /* FTYP_EXPR     */ FUNC_EXPR,
    /* FTYP_FOR      */ FUNC_FOR,
    /* FTYP_IF       */ FUNC_IF,
    /* FTYP_INCLUDE  */ FUNC_INCLUDE,
    /* FTYP_INVOKE   */ FUNC_INVOKE,
    /* FTYP_RETURN   */ FUNC_RETURN,
    /* FTYP_SELECT   */ mFunc_Bogus,
    /* FTYP_TEXT     */ mFunc_Text,
    /* FTYP_UNKNOWN  */ FUNC_UNKNOWN,
    /* FTYP_WHILE    */ FUNC_WHILE,
};

// A null entry means that the code has no unloader, so test it before calling.
const unload_proc_p_t unload_procs[FUNC_CT] = {
    /* FTYP_BOGUS    */ nullptr,
    /* FTYP_BREAK    */ nullptr,
    /* FTYP_CASE     */ nullptr,
    /* FTYP_COMMENT  */ nullptr,
    /* FTYP_CONTINUE */ nullptr,
    /* FTYP_DEBUG    */ nullptr,
    /* FTYP_DEFINE   */ UNLOAD_DEFINE,
    /* FTYP_ELIF     */ nullptr,
    /* FTYP_ELSE     */ nullptr,
    /* FTYP_ENDDEF   */ nullptr,
    /* FTYP_ENDFOR   */ nullptr,
    /* FTYP_ENDIF    */ nullptr,
    /* FTYP_ENDWHILE */ nullptr,
    /* FTYP_ESAC     */ nullptr,
    /* FTYP_EXPR     */ nullptr,
    /* FTYP_FOR      */ mUnload_For,
    /* FTYP_IF       */ nullptr,
    /* FTYP_INCLUDE  */ nullptr,
    /* FTYP_INVOKE   */ UNLOAD_DEFINE,
    /* FTYP_RETURN   */ nullptr,
    /* FTYP_SELECT   */ UNLOAD_SELECT,
    /* FTYP_TEXT     */ nullptr,
    /* FTYP_UNKNOWN  */ nullptr,
    /* FTYP_WHILE    */ nullptr,
};

// Changed by parse_block for the length of a block, and by mLoad_Else for the rest of an IF.
const load_proc_p_t* load_proc_table = base_load_table;


#define CC(c) ZP_CLASS(CC_##c)

// ---- the text pool ----

uintptr_t pool_add(templ_t* tpl, const char* text, size_t len) {
    char* limit = reinterpret_cast<char*>(tpl) + tpl->td_size;
    // The text needs len + 1 bytes with its NUL, hence >=: with 10 bytes left, a length of 9 fits
    // and 10 is fatal. A null td_scan is refused as well.
    if (tpl->td_scan == nullptr || len >= static_cast<size_t>(limit - tpl->td_scan))
        zp_abend_at("template text pool overflow");
    char* dst = tpl->td_scan;
    memcpy(dst, text, len);
    dst[len] = '\0';
    tpl->td_scan = dst + len + 1;
    return static_cast<uintptr_t>(dst - tpl->td_text);
}

// ---- the block mechanism ----

const load_proc_p_t* blk_load_table(blk_table_t* tbl, const blk_row_t* rows, int row_ct) {
    if (!tbl->built) {
        // Starting from the base table, not the one in force, keeps an enclosing block's clauses
        // out: an ELIF directly inside a WHILE is bogus even when that WHILE sits in an IF.
        memcpy(tbl->procs, base_load_table, sizeof(tbl->procs));
        for (int i = 0; i < row_ct; i++) tbl->procs[rows[i].code] = rows[i].proc;
        tbl->built = true;
    }
    return tbl->procs;
}

macro_t* parse_block(templ_t* tpl, macro_t* mac, const char** p_scan,
                     const load_proc_p_t* table, const char* missing_msg) {
    // Kept on the stack, so nested blocks unwind in order, each returning to the table of the
    // block around it.
    const load_proc_p_t* saved = load_proc_table;
    load_proc_table = table;
    macro_t* end = parse_tpl(mac + 1, p_scan);
    // A null scan pointer means the text ran out before the closing macro. cur_macro is set back
    // to the opening macro first, so that it is the current one when the run ends.
    if (*p_scan == nullptr) {
        cur_macro = mac;
        zp_abend_at(missing_msg);
    }
    mac->md_end_idx = mac_index(tpl, end);
    // This also undoes a switch made inside the body, such as the one in mLoad_Else.
    load_proc_table = saved;
    return end;
}

// ---- loaders ----

macro_t* mLoad_Pending(templ_t* tpl, macro_t* mac, const char**) {
    // Replaces the source address with a pool offset; a zero stays zero and means no argument.
    if (mac->md_txt_off != 0)
        mac->md_txt_off = pool_add(tpl, reinterpret_cast<const char*>(mac->md_txt_off), mac->md_res);
    mac->md_res = 0;
    return mac + 1;
}

macro_t* mLoad_Unknown(templ_t* tpl, macro_t* mac, const char**) {
    const char* src = reinterpret_cast<const char*>(mac->md_txt_off);
    size_t len = mac->md_res;
    // Cleared up front, so that each early return below leaves a record without an argument.
    mac->md_txt_off = 0;
    mac->md_res = 0;
    if (src == nullptr || len == 0) return mac + 1;

    if (*src == ';') {
        // Leading comment lines.
        const char* end = src + len;
        // Drop whole comment lines and the white space after each: "; note\n  x" leaves "x". If
        // the last comment has no newline, the argument is nothing but comment.
        while (src < end && *src == ';') {
            const char* nl = static_cast<const char*>(memchr(src, '\n', static_cast<size_t>(end - src)));
            if (nl == nullptr) return mac + 1;
            src = nl + 1;
            while (src < end && is_zp_char_map_char(static_cast<unsigned char>(*src), CC(WHITE_SPACE)))
                src++;
        }
        if (src >= end) return mac + 1;
        len = static_cast<size_t>(end - src);
    } else if ((*src == '.' || *src == '[') && mac->md_code == FTYP_UNKNOWN &&
               mac->md_name_off != 0 &&
               tpl->td_scan == pool_text(tpl, mac->md_name_off) +
                                   strlen(pool_text(tpl, mac->md_name_off)) + 1) {
        // A compound name: rewrite name and members, in canonical form, over
        // the stored name (the last thing in the pool).
        char* name = pool_text(tpl, mac->md_name_off);
        // The name can be rewritten and grow in place because the condition above proved that it
        // ends exactly at td_scan.
        size_t name_len = strlen(name);
        const char* end = src + len;
        // Step back from the member text to the start of the name in the source, over any blanks
        // between them. For "foo .bar", p moves from the dot to the f and in_len is 8. This needs
        // the stored name to be as long as its source spelling.
        const char* p = src;
        while (is_zp_char_map_char(static_cast<unsigned char>(p[-1]), CC(WHITE_SPACE))) p--;
        p -= name_len;
        int in_len = static_cast<int>(end - p);
        char* limit = reinterpret_cast<char*>(tpl) + tpl->td_size;
        // Room is measured from the start of the name, not from td_scan, because the old name is
        // overwritten.
        if (in_len >= limit - name) zp_abend_at("template text pool overflow");
        // The result is the number of input characters not used by the name; a value above in_len
        // signals an invalid name.
        int left = canonical_name(name, p, in_len);
        if (left > in_len) zp_abend_at("Invalid definition name");
        // Move the free position past the rewritten name before pool_add runs, or the argument
        // would be stored at the old position.
        tpl->td_scan = name + strlen(name) + 1;
        // What the name did not use is the argument. If 2 of the 9 characters in "foo.bar x" are
        // left, src starts at " x" and the argument becomes "x".
        src = end - left;
        while (src < end && is_zp_char_map_char(static_cast<unsigned char>(*src), CC(WHITE_SPACE)))
            src++;
        if (src >= end) return mac + 1;
        len = static_cast<size_t>(end - src);
    }
    mac->md_txt_off = pool_add(tpl, src, len);
    return mac + 1;
}

macro_t* mLoad_Comment(templ_t*, macro_t* mac, const char**) {
    memset(mac, 0, sizeof(*mac));
    // Returning the same record, now zeroed, lets the next macro reuse the slot, so a comment
    // leaves nothing to run.
    return mac;
}

macro_t* mLoad_Bogus(templ_t* tpl, macro_t* mac, const char**) {
    const char* txt = reinterpret_cast<const char*>(mac->md_txt_off);
    bool has_txt = txt != nullptr && mac->md_res != 0;
    // Ends the run, which is why no value is returned. The text is quoted up to 60 characters.
    zp_abend_fmt("Unknown macro or invalid context in %s line %d:\n\t%s%s%.60s", tpl->td_file,
                 mac->md_line, mac_func_name(mac->md_code), has_txt ? ":  " : "",
                 has_txt ? txt : "");
}

macro_t* mLoad_Leave(templ_t* tpl, macro_t* mac, const char** p_scan) {
    // RETURN is accepted while a DEFINE body is loading or an INCLUDE is running. BREAK and
    // CONTINUE are not checked for an enclosing loop here.
    if (mac->md_code == FTYP_RETURN && !defining_macro && include_depth == 0)
        return mLoad_Bogus(tpl, mac, p_scan);
    mac->md_txt_off = 0;
    mac->md_res = 0;
    return mac + 1;
}

macro_t* mLoad_Ending(templ_t*, macro_t* mac, const char**) {
    memset(mac, 0, sizeof(*mac));
    // Null tells the parser that the block is complete. parse_block separates this from running
    // out of text by *p_scan, which is then still non-null.
    return nullptr;
}

// ---- handlers ----

macro_t* mFunc_Text(templ_t* tpl, macro_t* mac) {
    // The length comes from md_res, not from a NUL, and the output goes to the current top of the
    // output stack.
    zp_write(cur_fpstack->stk_fp, pool_text(tpl, mac->md_txt_off), mac->md_res);
    return mac + 1;
}

macro_t* mFunc_Bogus(templ_t*, macro_t* mac) {
    int code = mac->md_code;
    // The range test guards the name lookup, since CASE selection codes lie at or above FUNC_CT.
    zp_abend_fmt("%d (%s) is an unknown macro function, or has no handler", code,
                 (code >= 0 && code < FUNC_CT) ? zp_fun_names[code] : "? Say, what ?");
}
