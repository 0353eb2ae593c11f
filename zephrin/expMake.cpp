// makefile-script: a shell script as the text of a make recipe.  The lines
// are joined with backslash-newline continuations into one shell command,
// separated by " ; " where the shell needs a separator, and dollar signs
// are doubled except where they start a make variable.
#include "expMake.h"

#include <cstring>

#include "expGuile.h"
#include "zephrin.h"

namespace {

inline bool is_blank_nl(char c) {  // white space other than a newline
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
inline bool is_space(char c) { return c == '\n' || is_blank_nl(c); }

struct script_t {
    const char* beg;   // first character after the leading white space
    const char* end;   // past the last character that is not white space
    bool        add_tab;  // continuation lines get an added tab
};

// Where the script's text starts and ends, and whether continuation lines
// need a tab of their own: a script indented with a tab carries its tabs.
script_t script_size(const char* text) {
    script_t s{text, text, true};
    if (is_space(*text)) {
        while (is_space(*s.beg)) s.beg++;
        s.add_tab = s.beg[-1] != '\t';
    }
    s.end = s.beg + strlen(s.beg);
    while (s.end > s.beg && is_space(s.end[-1])) s.end--;
    return s;
}

// Does the output line, which starts at `line`, end in the word `w`
// standing at the line's start or after white space?
bool ends_in_word(const std::string& out, size_t line, const char* w) {
    size_t n = strlen(w);
    if (out.size() - line < n || out.compare(out.size() - n, n, w) != 0) return false;
    size_t at = out.size() - n;
    return at == line || is_space(out[at - 1]);
}

// The continuation after an output line, chosen by how the line ends.
const char* continuation(const std::string& out, size_t line) {
    switch (out.back()) {
    case '\\':
        return "\n";
    // A line ending in a separator, a single "&" or an opening brace or
    // parenthesis must not be followed by " ; " (the shell rejects "& ;",
    // "{ ;" and "( ;").
    case ';': case '|': case '&': case '{': case '(':
        return " \\\n";
    }
    static const char* const words[] = {"then", "else", "in", "do"};
    for (const char* w : words)
        if (ends_in_word(out, line, w)) return " \\\n";
    return " ; \\\n";
}

// A line of the conditional directives that a later edit of the recipe
// acts on: copied unchanged, without continuation.
bool handle_sed_expr(const char* p) {
    static const char* const keys[] = {"@ifdef ", "@ifndef ", "@else", "@endif"};
    for (const char* k : keys)
        if (strncmp(p, k, strlen(k)) == 0) return true;
    return false;
}

// At the newline `p` (before `end`): finish the output line and start the
// next one.  Returns where copying goes on (`end` when nothing is left).
const char* handle_eol(std::string& out, size_t& line, const char* p, const char* end,
                       bool add_tab) {
    while (out.size() > line && is_blank_nl(out.back())) out.pop_back();

    const char* next = p + 1;
    for (const char* q = next;; q++) {
        if (q >= end) return end;
        if (*q == '\n')
            next = q + 1;
        else if (!is_blank_nl(*q))
            break;
    }

    // An empty output line (after a directive line) has nothing to continue.
    if (out.size() == line) return next;
    out += continuation(out, line);
    line = out.size();
    if (add_tab) {
        out += '\t';
        while (next < end && *next == '\t') next++;
    }
    while (handle_sed_expr(next)) {
        const char* nl = static_cast<const char*>(memchr(next, '\n', static_cast<size_t>(end - next)));
        const char* stop = nl != nullptr ? nl + 1 : end;
        out.append(next, static_cast<size_t>(stop - next));
        line = out.size();
        next = stop;
    }
    return next;
}

}  // namespace

std::string makefile_script(const char* text) {
    script_t s = script_size(text);
    std::string out;
    if (s.beg == s.end) return out;
    out += '\t';
    size_t line = 0;
    for (const char* p = s.beg; p < s.end;) {
        char c = *p;
        if (c == '\n') {
            p = handle_eol(out, line, p, s.end, s.add_tab);
            continue;
        }
        p++;
        if (c != '$') {
            out += c;
            continue;
        }
        char nx = p < s.end ? *p : '\0';
        if (nx == '$') {
            out += "$$$$";
            p++;
        } else if (nx != '\0' && strchr("%(*<?@", nx) != nullptr) {
            out += '$';
        } else {
            out += "$$";
        }
    }
    return out;
}

SCM zp_scm_makefile_script(SCM text) {
    std::string r = makefile_script(zp_scm2zchars(text, "make script"));
    return scm_from_latin1_stringn(r.data(), r.size());
}
