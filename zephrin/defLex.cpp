// The definitions lexer.  The text is edited in place: a token is ended by
// writing NUL over the character after it when the next token is read,
// strings are unquoted in place and here-string bodies compacted in place.
#include "defLex.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "defDirect.h"
#include "expExtract.h"
#include "expGuile.h"
#include "funcEval.h"
#include "zephrin.h"
#include "zpShell.h"

scan_ctx_t* cctx = nullptr;
scan_ctx_t* base_ctx = nullptr;
scan_ctx_t* end_ctx = nullptr;
te_dp_event token_code = DP_EV_INVALID;
char* token_str = nullptr;

SCM (*dp_scm_eval)(const char*, const char*, int) = zp_scm_c_eval_string_from_file_line;
char* (*dp_shell_cmd)(const char*) = shell_cmd;

// Length of the last name or number token: its text is ended only when the
// next token is read, so error reports must not run on past it.
static size_t token_len = 0;

// The scan position once the outermost text has ended.
static char eof_text[1] = "";

static const char* const kword_table[] = {"ZEPHRIN", "DEFINITIONS"};
static const te_dp_event kword_tkns[] = {DP_EV_ZEPHRIN, DP_EV_DEFINITIONS};
static const size_t kword_lens[] = {sizeof "ZEPHRIN" - 1, sizeof "DEFINITIONS" - 1};

int count_nl_range(const char* from, const char* to) {
    int ct = 0;
    for (; from < to; from++)
        if (*from == '\n') ct++;
    return ct;
}

static const char* prog_name() {
    return zephrinOptions.prog_name != nullptr ? zephrinOptions.prog_name : "zephrin";
}

void lex_reset() {
    cctx = base_ctx = end_ctx = nullptr;
    token_code = DP_EV_INVALID;
    token_str = nullptr;
    token_len = 0;
}

scan_ctx_t* new_scan_ctx(size_t size, const char* fname, int line) {
    size_t name_len = (fname != nullptr) ? strlen(fname) + 1 : 0;
    size_t total = sizeof(scan_ctx_t) + size + 1 + name_len;
    scan_ctx_t* ctx = static_cast<scan_ctx_t*>(fw_calloc(total));
    if (total >= (size_t{1} << 16)) fw_prefault(ctx, total);  // a large text is written right after
    ctx->scx_data = reinterpret_cast<char*>(ctx + 1);
    ctx->scx_scan = ctx->scx_data;
    ctx->scx_line = line;
    if (fname != nullptr) {
        char* nm = ctx->scx_data + size + 1;
        memcpy(nm, fname, name_len);
        ctx->scx_fname = nm;
    }
    return ctx;
}

scan_ctx_t* push_text_ctx(const char* text, size_t len, const char* fname, int line) {
    scan_ctx_t* ctx = new_scan_ctx(len, fname, line);
    memcpy(ctx->scx_data, text, len);
    ctx->scx_next = cctx;
    cctx = ctx;
    return ctx;
}

void pop_context() {
    scan_ctx_t* done = cctx;
    cctx = done->scx_next;
    done->scx_next = end_ctx;
    end_ctx = done;
}

void lex_error(const char* problem) {
    zp_abend_fmt("%s Error:  %s in %s on line %d\n", prog_name(), problem,
                 cctx->scx_fname, cctx->scx_line);
}

// ---- Scheme ----------------------------------------------------------------

// The display text of a Scheme value, as a template shows it, newly
// allocated (it lives as long as the definitions that point into it).
char* scm_display_text(SCM val) {
    return fw_strdup(scm2display(val));
}

static SCM defined_body(void* p) {
    return scm_defined_p(scm_from_utf8_symbol(static_cast<const char*>(p)), SCM_UNDEFINED);
}

// Evaluate `text` at the current context's position in GUILE_PRELOAD.
SCM eval_in_defs(const char* text, char** display) {
    const char* saved_cmd = last_scm_cmd;
    last_scm_cmd = text;
    proc_state_t saved_state = processing_state;
    processing_state = PROC_STATE_GUILE_PRELOAD;
    SCM res = dp_scm_eval(text, cctx->scx_fname, cctx->scx_line);
    // A value the display cannot convert fails as the expression would.
    if (display != nullptr) *display = scm_display_text(res);
    processing_state = saved_state;
    last_scm_cmd = saved_cmd;
    return res;
}

// The rarer tokens (Scheme, here-strings, commands ...) are read out of
// line, so that the scanner's own frame stays small for the common ones.

// A Scheme expression value: its display text is the token.
[[gnu::noinline]] static char* load_scheme(char* scan) {
    char* end = const_cast<char*>(skip_scheme(scan, scan + strlen(scan)));
    if (*end == '\0') lex_error("end of Guile/scheme expression not found");
    char save = *end;
    *end = '\0';
    int nl = count_nl(scan);
    char* text = nullptr;
    eval_in_defs(scan, &text);
    *end = save;
    size_t len = strlen(text);
    if (len < static_cast<size_t>(end - scan)) {
        memcpy(scan, text, len + 1);
        free(text);
        token_str = scan;
    } else {
        token_str = text;  // lives as long as the tree
    }
    cctx->scx_line += nl;
    token_code = DP_EV_STRING;
    return end;
}

// \'( ... ): the list is turned into definitions text that is scanned in
// place of the list.
[[gnu::noinline]] static char* alist_to_zephrin_def(char* scan) {
    static const char fn_name[] = "alist->zephrin-def";
    char* list = scan + 1;  // at the quote
    char* end = const_cast<char*>(skip_scheme(list + 1, list + strlen(list)));
    char save = *end;
    *end = '\0';
    int nl = count_nl(list);
    SCM res = SCM_BOOL_F;
    // Until the procedure exists the form cannot yield a string.
    if (scm_to_bool(zp_guile_call(defined_body, const_cast<char*>(fn_name)))) {
        char* expr = aprf("(%s %s)", fn_name, list);
        res = eval_in_defs(expr);
        free(expr);
    }
    *end = save;
    *scan = '\0';  // a name right before the list ends here
    if (!scm_is_string(res)) zp_abend_at("Scheme definition expression does not yield string:\n");
    char* text = scm_display_text(res);
    cctx->scx_scan = end;
    cctx->scx_line += nl;
    push_text_ctx(text, strlen(text), "Scheme Computed Definitions", 0);
    free(text);
    return cctx->scx_scan;
}

// ---- other active forms ----------------------------------------------------

// $(<file) and $(?file).  Null when the text is not a file form.
[[gnu::noinline]] static char* lex_dollar(char* scan) {
    if (scan[1] != '(' || (scan[2] != '<' && scan[2] != '?')) return nullptr;
    char* close = strchr(scan + 3, ')');
    if (close == nullptr) return nullptr;
    char* name = spn_zp_char_map_chars(scan + 3, CC_WHITE_SPACE);
    if (name > close) name = close;
    char* name_end = spn_zp_char_map_back(name, close, CC_WHITE_SPACE);
    char save = *name_end;
    *name_end = '\0';
    char* text = load_file(name);
    *name_end = save;
    if (text != nullptr) {
        token_code = DP_EV_STRING;
        token_str = text;
    } else if (scan[2] == '?') {
        token_code = DP_EV_DELETE_ENT;
        token_str = nullptr;
    } else {
        return nullptr;
    }
    cctx->scx_line += count_nl_range(scan, close);
    return close + 1;
}

// "<<" or "<<-" here-strings: the body is compacted over the mark.
[[gnu::noinline]] static char* build_here_str(char* scan) {
    char* p = scan + 2;
    bool trim = (*p == '-');
    if (trim) p++;
    while (*p != '\n' && is_zp_char_map_char(*p, ZP_CLASS(CC_WHITE_SPACE_BUT_NEWLINE))) p++;
    char* mark = p;
    size_t mark_len = static_cast<size_t>(spn_zp_char_map_chars(mark, CC_NAME_CHAR) - mark);
    if (mark_len == 0) lex_error("HereString missing the mark");
    if (mark_len >= 64) lex_error("HereString mark 64 or more chars");
    char mark_buf[64];
    memcpy(mark_buf, mark, mark_len);
    mark_buf[mark_len] = '\0';

    p = strchr(mark + mark_len, '\n');
    if (p == nullptr) lex_error("Unterminated HereString");
    p++;
    int lines = 1;
    char* body = mark;
    char* dest = body;
    for (;;) {
        char* line = p;
        if (trim) {
            while (*line == '\t') line++;
            if (line[0] == '\\' && (line[1] == '\t' || line[1] == ' ')) line++;
        }
        if (strncmp(line, mark_buf, mark_len) == 0 &&
            !is_zp_char_map_char(line[mark_len], ZP_CLASS(CC_NAME_CHAR))) {
            p = line + mark_len;
            break;
        }
        char* eol = strchr(line, '\n');
        if (eol == nullptr) lex_error("Unterminated HereString");
        size_t len = static_cast<size_t>(eol - line) + 1;
        memmove(dest, line, len);
        dest += len;
        lines++;
        p = eol + 1;
    }
    if (dest > body && dest[-1] == '\n') dest--;
    *dest = '\0';
    cctx->scx_line += lines;
    token_code = DP_EV_HERE_STRING;
    token_str = body;
    return p;
}

// A backquoted command: its output is a string token, or no token at all.
// The command is cooked in a copy, so that a name right before the
// backquote is ended there and keeps its text.
[[gnu::noinline]] static char* lex_backquote(char* scan) {
    const char* close = skip_quote(scan);
    std::string cmd(static_cast<const char*>(scan), close);
    char* end = fw_string_cook(cmd.data(), &cctx->scx_line);
    if (end == nullptr) lex_error("unterminated quote in definition");
    end = scan + (end - cmd.data());
    *scan = '\0';
    char* out = dp_shell_cmd(cmd.c_str());
    if (out != nullptr) {
        token_code = DP_EV_STRING;
        token_str = out;
    }
    return end;
}

// A backslash that does not start an association list: the value runs to
// the first ";" followed by white space; the ";" moves over that white
// space so that it is still read as the entry's end.
[[gnu::noinline]] static char* lex_escaped_value(char* scan) {
    char* semi = scan + 1;
    for (;;) {
        semi = strchr(semi, ';');
        if (semi == nullptr) lex_error("unterminated backslash value");
        if (is_zp_char_map_char(semi[1], ZP_CLASS(CC_WHITE_SPACE))) break;
        semi++;
    }
    *semi = '\0';
    cctx->scx_line += count_nl(scan + 1);
    if (semi[1] == '\n') cctx->scx_line++;
    semi[1] = ';';
    token_code = DP_EV_STRING;
    token_str = scan + 1;
    return semi + 1;
}

// Comments: the position after one, or null when the text is none.
static char* skip_comment(char* scan) {
    if (scan[1] == '*') {
        char* end = strstr(scan + 2, "*/");
        if (end == nullptr) return nullptr;
        cctx->scx_line += count_nl_range(scan, end);
        return end + 2;
    }
    if (scan[1] == '/') {
        char* end = strchr(scan + 2, '\n');
        if (end == nullptr) return nullptr;
        cctx->scx_line++;
        return end + 1;
    }
    return nullptr;
}

// Names, other names and numbers.
static char* gather_name(char* scan) {
    unsigned char ch = static_cast<unsigned char>(*scan);
    if (is_zp_char_map_char(ch, ZP_CLASS(CC_DECIMAL_DIGIT)) ||
        (ch == '-' && is_zp_char_map_char(scan[1], ZP_CLASS(CC_DECIMAL_DIGIT)))) {
        char* end = spn_zp_char_map_chars(scan + 1, CC_DECIMAL_DIGIT);
        token_code = DP_EV_NUMBER;
        token_str = scan;
        token_len = static_cast<size_t>(end - scan);
        return end;
    }
    if (!is_zp_char_map_char(ch, ZP_CLASS(CC_BARE_VALUE_CHAR))) {
        zp_abend_fmt("%s Error: Invalid input char '%c' in %s on line %d\n", prog_name(),
                     ch, cctx->scx_fname, cctx->scx_line);
    }
    char* end = spn_zp_char_map_chars(scan, CC_VALUE_NAME_CHAR);
    token_str = scan;
    if (is_zp_char_map_char(*end, ZP_CLASS(CC_BARE_VALUE_CHAR))) {
        token_code = DP_EV_OTHER_NAME;
        end = spn_zp_char_map_chars(end, CC_BARE_VALUE_CHAR);
    } else {
        token_code = DP_EV_VAR_NAME;
        char save = *end;
        *end = '\0';
        // Equivalent names have the same length.
        const size_t len = static_cast<size_t>(end - scan);
        for (size_t i = 0; i < sizeof(kword_table) / sizeof(kword_table[0]); i++) {
            if (len == kword_lens[i] && option_streqvcmp(scan, kword_table[i]) == 0) {
                token_code = kword_tkns[i];
                break;
            }
        }
        *end = save;
    }
    token_len = static_cast<size_t>(end - scan);
    return end;
}

// ---- the scanner -----------------------------------------------------------

char* lex_skip_space(char* scan) {
    for (;;) {
        unsigned char ch = static_cast<unsigned char>(*scan);
        if (ch == '\0' || !is_zp_char_map_char(ch, ZP_CLASS(CC_WHITE_SPACE))) return scan;
        if (ch == '\n') cctx->scx_line++;
        *scan++ = '\0';
        for (; *scan == '\t' || *scan == ' ' || *scan == '\n'; scan++)
            if (*scan == '\n') cctx->scx_line++;
    }
}

char* lex_plain_token(char* scan) {
    if (*scan == '"' || *scan == '\'') {
        char* next = fw_string_cook(scan, &cctx->scx_line);
        if (next == nullptr) lex_error("unterminated quote in definition");
        token_code = DP_EV_STRING;
        token_str = scan;
        return next;
    }
    return gather_name(scan);
}

te_dp_event yylex() {
    token_code = DP_EV_INVALID;
    for (;;) {
        char* scan = cctx->scx_scan;
        char* next = nullptr;
        unsigned char ch = static_cast<unsigned char>(*scan);

        if (ch != '\0' && is_zp_char_map_char(ch, ZP_CLASS(CC_WHITE_SPACE))) {
            cctx->scx_scan = lex_skip_space(scan);
            continue;
        }

        switch (ch) {
        case '\0':
            if (cctx->scx_next != nullptr) {
                pop_context();
                continue;
            }
            if (cctx->scx_scan != eof_text) {
                cctx->scx_scan = eof_text;
                token_code = DP_EV_END;
            } else if (end_ctx != cctx) {
                // the outermost context joins the finished ones
                cctx->scx_next = end_ctx;
                end_ctx = cctx;
            }
            return token_code;

        case '"':
        case '\'':
            next = lex_plain_token(scan);
            break;

        case '#':
            // a name right before the "#" ends here; the directive may push
            // a context: store into the current one
            *scan = '\0';
            next = processDirective(scan + 1);
            cctx->scx_scan = next;
            continue;

        case '$':
            next = lex_dollar(scan);
            if (next == nullptr) next = gather_name(scan);
            break;

        case '(':
            next = load_scheme(scan);
            break;

        case ',': token_code = DP_EV_LIT_COMMA; goto punct;
        case ';': token_code = DP_EV_LIT_SEMI; goto punct;
        case '=': token_code = DP_EV_LIT_EQ; goto punct;
        case '[': token_code = DP_EV_LIT_OPEN_BKT; goto punct;
        case ']': token_code = DP_EV_LIT_CLOSE_BKT; goto punct;
        case '{': token_code = DP_EV_LIT_O_BRACE; goto punct;
        case '}': token_code = DP_EV_LIT_C_BRACE; goto punct;
        punct:
            *scan = '\0';
            next = scan + 1;
            break;

        case '/':
            next = skip_comment(scan);
            if (next != nullptr) {
                cctx->scx_scan = next;
                continue;
            }
            next = gather_name(scan);
            break;

        case '<':
            next = (scan[1] == '<') ? build_here_str(scan) : gather_name(scan);
            break;

        case '\\':
            if (scan[1] == '\'' && scan[2] == '(') {
                next = alist_to_zephrin_def(scan);
                cctx->scx_scan = next;
                continue;
            }
            next = lex_escaped_value(scan);
            break;

        case '`':
            next = lex_backquote(scan);
            if (token_code == DP_EV_INVALID) {
                cctx->scx_scan = next;
                continue;
            }
            break;

        default:
            next = lex_plain_token(scan);
            break;
        }
        cctx->scx_scan = next;
        return token_code;
    }
}

// ---- parse errors ----------------------------------------------------------

void yyerror(const char* msg) {
    char rest[65];
    const char* scan = (cctx != nullptr && cctx->scx_scan != nullptr) ? cctx->scx_scan : "";
    strncpy(rest, scan, 64);
    rest[64] = '\0';

    char tok[65];
    char* desc;
    switch (token_code) {
    case DP_EV_VAR_NAME:
    case DP_EV_OTHER_NAME:
    case DP_EV_NUMBER:
    case DP_EV_STRING: {
        size_t len = 0;
        if (token_str != nullptr) {
            len = (token_code == DP_EV_STRING) ? strnlen(token_str, 64)
                                                : (token_len < 64 ? token_len : 64);
            memcpy(tok, token_str, len);
        }
        tok[len] = '\0';
        desc = aprf("%s:  ''%s''\n", dp_event_name(token_code), tok);
        break;
    }
    default:
        desc = aprf("'%s'\n", dp_event_name(token_code));
        break;
    }
    char* text = aprf("%s:  in %s on line %d\n"
                      "\ttoken in error:  %s\n"
                      "\t[[...<error-text>]] %s\n\n"
                      "Likely causes:  a mismatched quote, a value that needs quoting,\n"
                      "\t\tor a missing semi-colon\n",
                      msg, cctx != nullptr ? cctx->scx_fname : "", cctx != nullptr ? cctx->scx_line : 0,
                      desc, rest);
    zp_abend_at(text);
}
