// String procedures for templates.  Texts cross as Latin-1: every byte of
// an argument is kept, and results are new Scheme strings made from byte
// copies.  Intermediate texts live in scratch memory, so nothing here owns
// a destructor while Guile is called.
#include "expString.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "defFind.h"
#include "expGuile.h"
#include "flagwise.h"
#include "scribble.h"
#include "tpProcess.h"
#include "zephrin.h"

namespace {

// A text argument: its bytes in scratch memory and its length (which may
// count embedded NUL bytes).
struct text_t {
    const char* p;
    size_t n;
};

text_t get_text(SCM s, const char* label) {
    const char* p = zp_scm2zchars(s, label);
    return {p, scm_c_string_length(s)};
}

SCM new_string(text_t t) { return scm_from_latin1_stringn(t.p, t.n); }

bool is_lower(scm_t_wchar c) { return c >= 'a' && c <= 'z'; }
bool is_upper(scm_t_wchar c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(scm_t_wchar c) { return c >= '0' && c <= '9'; }
bool is_alnum(scm_t_wchar c) { return is_lower(c) || is_upper(c) || is_digit(c); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The white space that a C name keeps: space, \t \n \v \f \r and backspace.
bool is_c_name_space(scm_t_wchar c) { return c == ' ' || (c >= '\b' && c <= '\r'); }

// Change the characters of `str` itself: `map(c)` gives each new character.
// A read-only string (a literal of compiled code, a symbol's name) is
// refused the way the interpreter refuses writing into it.
template <typename F> SCM map_in_place(SCM str, const char* who, F map) {
    if (SCM_HAS_TYP7(str, scm_tc7_ro_string))
        zp_scm_raise(who, "string is read-only: ~S", scm_list_1(str));
    size_t n = scm_c_string_length(str);
    for (size_t i = 0; i < n; i++) {
        scm_t_wchar c = SCM_CHAR(scm_c_string_ref(str, i));
        scm_t_wchar d = map(c);
        if (d != c) scm_c_string_set_x(str, i, SCM_MAKE_CHAR(d));
    }
    return str;
}

SCM upcase_in_place(SCM str) {
    return map_in_place(str, "string-upcase!",
                        [](scm_t_wchar c) { return is_lower(c) ? c - 'a' + 'A' : c; });
}

SCM downcase_in_place(SCM str) {
    return map_in_place(str, "string-downcase!",
                        [](scm_t_wchar c) { return is_upper(c) ? c - 'A' + 'a' : c; });
}

SCM capitalize_in_place(SCM str) {
    bool in_word = false;
    return map_in_place(str, "string-capitalize!", [&in_word](scm_t_wchar c) {
        if (!is_alnum(c)) {
            in_word = false;
            return c;
        }
        bool first = !in_word;
        in_word = true;
        if (first) return is_lower(c) ? c - 'a' + 'A' : c;
        return is_upper(c) ? c - 'A' + 'a' : c;
    });
}

// ---- shell quoting ----------------------------------------------------------

// Write `text` between two `quote` characters (double quote or back quote)
// so that the shell yields the text with its variables (and, in double
// quotes, its command substitutions) still expanded.  Returns the end.
char* stringify_for_sh(char* out, char quote, const char* text) {
    const char other = (quote == '"') ? '`' : '"';
    *out++ = quote;
    for (const char* p = text; *p != '\0'; p++) {
        char c = *p;
        if (c == quote) {
            *out++ = '\\';
        } else if (c == '\\') {
            // An escaped dollar or an escaped other quote keeps its single
            // backslash; everything else gets a literal backslash.
            if (p[1] != '$' && p[1] != other) *out++ = '\\';
        }
        *out++ = c;
    }
    *out++ = quote;
    *out = '\0';
    return out;
}

// The quoted form of `text` in scratch memory.
text_t shell_stringify(const char* text, char quote) {
    size_t size = 3;
    for (const char* p = text; *p != '\0'; p++)
        size += (*p == '"' || *p == '\\' || *p == '`') ? 2 : 1;
    char* buf = scribble_get(size);
    char* end = stringify_for_sh(buf, quote, text);
    return {buf, static_cast<size_t>(end - buf)};
}

// ---- substitution -----------------------------------------------------------

// Non-overlapping occurrences of `needle` in `hay`, left to right.  An
// empty needle matches nothing.
size_t sub_count(text_t hay, text_t needle) {
    if (needle.n == 0 || needle.n > hay.n) return 0;
    size_t ct = 0;
    const char* p = hay.p;
    const char* end = hay.p + hay.n;
    while (static_cast<size_t>(end - p) >= needle.n) {
        const void* hit = memmem(p, static_cast<size_t>(end - p), needle.p, needle.n);
        if (hit == nullptr) break;
        ct++;
        p = static_cast<const char*>(hit) + needle.n;
    }
    return ct;
}

// `text` with every occurrence of `match` replaced, in one exact-size
// scratch block; `text` itself when there is none.
text_t do_substitution(text_t text, text_t match, text_t repl) {
    size_t ct = sub_count(text, match);
    if (ct == 0) return text;
    size_t len = text.n - ct * match.n + ct * repl.n;
    char* buf = scribble_get(len);
    char* out = buf;
    const char* p = text.p;
    const char* end = text.p + text.n;
    for (size_t i = 0; i < ct; i++) {
        const char* hit = static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), match.p, match.n));
        memcpy(out, p, static_cast<size_t>(hit - p));
        out += hit - p;
        memcpy(out, repl.p, repl.n);
        out += repl.n;
        p = hit + match.n;
    }
    memcpy(out, p, static_cast<size_t>(end - p));
    buf[len] = '\0';
    return {buf, len};
}

// Walk the match and replacement lists in step: a string does one
// substitution, a list is walked the same way against its paired
// replacement, anything else ends this walk.  A missing or non-string
// replacement for a string match is fatal ("repl text").
text_t do_multi_subs(text_t text, SCM match, SCM repl) {
    for (; scm_is_pair(match); match = SCM_CDR(match)) {
        SCM m = SCM_CAR(match);
        SCM r = scm_is_pair(repl) ? SCM_CAR(repl) : SCM_UNDEFINED;
        if (scm_is_string(m)) {
            text_t mt = get_text(m, "match text");
            text_t rt = get_text(r, "repl text");
            text = do_substitution(text, mt, rt);
        } else if (scm_is_pair(m)) {
            text = do_multi_subs(text, m, r);
        } else if (!scm_is_null(m)) {
            break;
        }
        if (scm_is_pair(repl)) repl = SCM_CDR(repl);
    }
    return text;
}

// ---- join and membership ----------------------------------------------------

// The length of the joined elements of `list`; -1 when an element is
// neither a string nor a proper list (at any depth).
long join_length(size_t sep_len, SCM list) {
    if (scm_ilength(list) < 0) return -1;
    long total = 0;
    for (SCM l = list; scm_is_pair(l); l = SCM_CDR(l)) {
        SCM e = SCM_CAR(l);
        long len;
        if (scm_is_string(e))
            len = static_cast<long>(scm_c_string_length(e));
        else if ((len = join_length(sep_len, e)) < 0)
            return -1;
        total += len;
        if (l != list) total += static_cast<long>(sep_len);
    }
    return total;
}

// Copy the joined elements of `list` (measured by join_length) to `out`.
char* join_copy(text_t sep, SCM list, char* out) {
    for (SCM l = list; scm_is_pair(l); l = SCM_CDR(l)) {
        if (l != list) {
            memcpy(out, sep.p, sep.n);
            out += sep.n;
        }
        SCM e = SCM_CAR(l);
        if (scm_is_string(e)) {
            text_t t = get_text(e, "join element");
            memcpy(out, t.p, t.n);
            out += t.n;
        } else {
            out = join_copy(sep, e, out);
        }
    }
    return out;
}

bool in_list(text_t text, SCM list) {
    for (; scm_is_pair(list); list = SCM_CDR(list)) {
        SCM e = SCM_CAR(list);
        if (scm_is_string(e)) {
            if (scm_c_string_length(e) != text.n) continue;
            text_t t = get_text(e, "in? element");
            if (memcmp(t.p, text.p, text.n) == 0) return true;
        } else if (scm_is_pair(e) && in_list(text, e)) {
            return true;
        }
    }
    return false;
}

// ---- character translation --------------------------------------------------

// The byte map of a from-set and a to-set: pairs walked in step (the
// to-set's last character repeating once it ends), "a-z" against "A-Z"
// style ranges, later pairs overriding earlier ones.  An empty to-set has
// no character to map to: it leaves the map the identity, so the string
// comes back unchanged.
void build_tr_map(unsigned char map[256], const char* from, const char* to) {
    for (int i = 0; i < 256; i++) map[i] = static_cast<unsigned char>(i);
    const unsigned char* f = reinterpret_cast<const unsigned char*>(from);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(to);
    if (*t == '\0') return;
    size_t fi = 0, ti = 0;
    for (int pairs = 0; f[fi] != '\0' && pairs < 256; pairs++, fi++) {
        bool to_left = t[ti] != '\0';
        unsigned char tch = to_left ? t[ti] : t[ti - 1];
        if (f[fi] == '-' && fi > 0 && to_left && tch == '-' && t[ti + 1] != '\0') {
            // Map the range fs..fe-1 onto ts.., the to-character stopping
            // at te; fe and te pair up next as an ordinary pair.
            unsigned fs = f[fi - 1], fe = f[fi + 1];
            unsigned ts = t[ti - 1], te = t[ti + 1];
            for (; fs < fe; fs++) {
                map[fs] = static_cast<unsigned char>(ts);
                if (ts < te) ts++;
            }
        } else {
            map[f[fi]] = tch;
        }
        if (to_left) ti++;
    }
}

SCM tr_in_place(SCM str, SCM from, SCM to, const char* who) {
    unsigned char map[256];
    const char* fs = zp_scm2zchars(from, "str");
    const char* ts = zp_scm2zchars(to, "str");
    build_tr_map(map, fs, ts);
    return map_in_place(str, who, [&map](scm_t_wchar c) {
        return c < 256 ? static_cast<scm_t_wchar>(map[c]) : c;
    });
}

}  // namespace

// ---- procedures -------------------------------------------------------------

SCM zp_scm_shell_str(SCM text) {
    return new_string(shell_stringify(zp_scm2zchars(text, "ZP Object"), '"'));
}

SCM zp_scm_sub_shell_str(SCM text) {
    return new_string(shell_stringify(zp_scm2zchars(text, "ZP Object"), '`'));
}

// Single quotes: runs of quotes are written outside the quoted parts as
// backslash-quote, so the shell yields the text exactly.
SCM zp_scm_raw_shell_str(SCM text) {
    text_t in = get_text(text, "ZP Object");
    if (in.n == 0) return scm_from_latin1_string("''");
    char* buf = scribble_get(in.n * 4 + 2);
    char* out = buf;
    const char* p = in.p;
    const char* end = in.p + in.n;
    for (; p < end && *p == '\''; p++) out = stpcpy(out, "\\'");
    if (p < end) {
        *out++ = '\'';
        while (p < end) {
            if (*p != '\'') {
                *out++ = *p++;
                continue;
            }
            *out++ = '\'';
            for (; p < end && *p == '\''; p++) out = stpcpy(out, "\\'");
            if (p < end) *out++ = '\'';
        }
        if (end[-1] != '\'') *out++ = '\'';
    }
    return scm_from_latin1_stringn(buf, static_cast<size_t>(out - buf));
}

// The option library's C literal, then freed: the splice after each line
// break makes a multi-line text adjacent literals (c-string) or one
// continued literal (kr-string).
static char* quote_c_text(const char* text, const char* label, const char* splice) {
    char* q = optionQuoteString(text, splice);
    if (q == nullptr) zp_abend_fmt("could not allocate a C literal of %s\n", label);
    return q;
}

static SCM quote_c(SCM text, const char* label, const char* splice) {
    char* q = quote_c_text(zp_scm2zchars(text, label), label, splice);
    SCM res = scm_from_latin1_string(q);
    free(q);
    return res;
}

static const char c_string_splice[] = "\\n\"\n       \"";

SCM zp_scm_c_string(SCM text) { return quote_c(text, "cstr", c_string_splice); }

// A byte takes at most the splice's length in the literal: a short text is
// quoted in one pass into room for the longest literal it can make.
constexpr size_t C_STRING_ONE_PASS_MAX = 4096;

char* c_string_text(const char* text) {
    size_t n = strlen(text);
    size_t room = n <= C_STRING_ONE_PASS_MAX ? 2 + n * (sizeof(c_string_splice) - 1)
                                             : optionQuotedLength(text, c_string_splice);
    char* t = scribble_get(room);
    optionQuoteInto(t, text, c_string_splice);
    return t;
}

SCM zp_scm_kr_string(SCM text) { return quote_c(text, "krstr", "\\n\\\n"); }

SCM zp_scm_string_substitute(SCM text, SCM match, SCM repl) {
    if (!scm_is_string(text)) return SCM_UNDEFINED;
    text_t t = get_text(text, "text");
    if (scm_is_string(match)) {
        text_t mt = get_text(match, "match text");
        text_t rt = get_text(repl, "repl text");
        t = do_substitution(t, mt, rt);
    } else {
        t = do_multi_subs(t, match, repl);
    }
    return new_string(t);
}

SCM zp_scm_string_tr_x(SCM str, SCM from, SCM to) {
    if (!scm_is_string(str)) zp_scm_wrong_type("zp_scm_string_tr_x", 1, str);
    return tr_in_place(str, from, to, "string-tr!");
}

SCM zp_scm_string_tr(SCM str, SCM from, SCM to) {
    if (!scm_is_string(str)) zp_scm_wrong_type("zp_scm_string_tr", 1, str);
    return tr_in_place(scm_string_copy(str), from, to, "string-tr");
}

SCM zp_scm_join(SCM sep, SCM list) {
    if (!scm_is_string(sep)) return SCM_UNDEFINED;
    text_t s = get_text(sep, "separator");
    long len = join_length(s.n, list);
    if (len < 0) return SCM_UNDEFINED;
    char* buf = scribble_get(static_cast<size_t>(len));
    char* end = join_copy(s, list, buf);
    return scm_from_latin1_stringn(buf, static_cast<size_t>(end - buf));
}

SCM zp_scm_in_p(SCM text, SCM list) {
    if (!scm_is_string(text)) return SCM_UNDEFINED;
    return scm_from_bool(in_list(get_text(text, "in? text"), list));
}

// Every line of the text starts with the prefix; no line ends in blanks.
SCM zp_scm_prefix(SCM pfx, SCM text) {
    text_t p = get_text(pfx, "pfx");
    text_t t = get_text(text, "txt");
    size_t nl = 0;
    for (size_t i = 0; i < t.n; i++) nl += t.p[i] == '\n';
    char* buf = scribble_get(p.n * (nl + 1) + t.n);
    memcpy(buf, p.p, p.n);
    size_t len = p.n;
    auto trim = [&] {
        while (len > 0 && is_blank(buf[len - 1])) len--;
    };
    for (size_t i = 0; i < t.n; i++) {
        if (t.p[i] != '\n') {
            buf[len++] = t.p[i];
            continue;
        }
        trim();
        buf[len++] = '\n';
        memcpy(buf + len, p.p, p.n);
        len += p.n;
    }
    trim();
    return scm_from_latin1_stringn(buf, len);
}

SCM zp_scm_stack(SCM name) {
    def_ent_t** ents = find_def_ent_list(zp_scm2zchars(name, "ZP Object"));
    if (ents == nullptr) return SCM_EOL;
    size_t ct = 0;
    for (; ents[ct] != nullptr; ct++)
        if (ents[ct]->de_type != VALTYP_TEXT) return SCM_UNDEFINED;
    // The lookup array is reused by the next lookup; none happens here.
    SCM res = SCM_EOL;
    while (ct > 0) res = scm_cons(scm_from_latin1_string(ents[--ct]->de_val.dvu_text), res);
    return res;
}

SCM zp_scm_mk_gettextable(SCM text) {
    if (scm_is_string(text) && cur_fpstack != nullptr && cur_fpstack->stk_fp != nullptr)
        optionPrintParagraphs(zp_scm2zchars(text, "txt"), false, cur_fpstack->stk_fp);
    return SCM_UNDEFINED;
}

SCM zp_scm_time_string_to_number(SCM text) {
    if (!scm_is_string(text)) return SCM_UNDEFINED;
    return scm_from_long(static_cast<long>(option_parse_duration(zp_scm2zchars(text, "time"))));
}

SCM zp_scm_string_upcase_x(SCM str) {
    return scm_is_string(str) ? upcase_in_place(str) : SCM_UNDEFINED;
}

// The copy is upper-cased by the interpreter's own rules (every character,
// not only a to z).
SCM zp_scm_string_upcase(SCM str) {
    return scm_is_string(str) ? scm_string_upcase_x(scm_string_copy(str)) : SCM_UNDEFINED;
}

SCM zp_scm_string_downcase_x(SCM str) {
    return scm_is_string(str) ? downcase_in_place(str) : SCM_UNDEFINED;
}

SCM zp_scm_string_downcase(SCM str) {
    return scm_is_string(str) ? downcase_in_place(scm_string_copy(str)) : SCM_UNDEFINED;
}

SCM zp_scm_string_capitalize_x(SCM str) {
    return scm_is_string(str) ? capitalize_in_place(str) : SCM_UNDEFINED;
}

SCM zp_scm_string_capitalize(SCM str) {
    return scm_is_string(str) ? capitalize_in_place(scm_string_copy(str)) : SCM_UNDEFINED;
}

// Letters, digits and white space stay; other printable ASCII becomes "_";
// anything else is an error (the characters before it stay changed).
SCM zp_scm_string_to_c_name_x(SCM str) {
    static const char who[] = "zp_scm_string_to_c_name_x";
    if (!scm_is_string(str)) zp_scm_wrong_type(who, 1, str);
    return map_in_place(str, who, [](scm_t_wchar c) -> scm_t_wchar {
        if (is_alnum(c) || is_c_name_space(c)) return c;
        if (c >= '!' && c <= '~') return '_';
        zp_scm_raise(who, "cannot map unprintable chars to C name chars", SCM_EOL);
    });
}

// Words start upper case and go on lower case; a digit ends a word and
// anything but letters and digits is dropped.
SCM zp_scm_string_to_camelcase(SCM str) {
    if (!scm_is_string(str)) return SCM_UNDEFINED;
    text_t in = get_text(str, "camelcase");
    char* buf = scribble_get(in.n);
    size_t len = 0;
    bool in_word = false;
    for (size_t i = 0; i < in.n; i++) {
        char c = in.p[i];
        if (is_lower(c)) {
            buf[len++] = in_word ? c : static_cast<char>(c - 'a' + 'A');
            in_word = true;
        } else if (is_upper(c)) {
            buf[len++] = in_word ? static_cast<char>(c - 'A' + 'a') : c;
            in_word = true;
        } else if (is_digit(c)) {
            buf[len++] = c;
            in_word = false;
        } else {
            in_word = false;
        }
    }
    return scm_from_latin1_stringn(buf, len);
}
