// String cooking: C escapes and in-place unquoting of quoted strings.
#include <array>
#include <cstring>

#include "flagwise.h"

namespace {

inline int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

inline bool is_octal(char ch) { return ch >= '0' && ch <= '7'; }

// What ends a run of plain characters inside a quoted string: the end of
// the text, a backslash or a newline for every quote, each quote for itself.
enum : unsigned char { STOP_ANY = 1, STOP_DQ = 2, STOP_SQ = 4, STOP_BQ = 8 };
constexpr std::array<unsigned char, 256> cook_stops = [] {
    std::array<unsigned char, 256> t{};
    t['\0'] = t['\\'] = t['\n'] = STOP_ANY;
    t['"'] = STOP_DQ;
    t['\''] = STOP_SQ;
    t['`'] = STOP_BQ;
    return t;
}();

}  // namespace

unsigned fw_string_cook_escape_char(const char* in, char* out, unsigned nl) {
    switch (*in) {
    case '\0':  // nothing after the backslash: nothing consumed
        *out = '\0';
        return 0;
    case '\n': *out = static_cast<char>(nl); return 1;
    case 'n':  *out = '\n'; return 1;
    case 't':  *out = '\t'; return 1;
    case 'a':  *out = '\a'; return 1;
    case 'b':  *out = '\b'; return 1;
    case 'f':  *out = '\f'; return 1;
    case 'r':  *out = '\r'; return 1;
    case 'v':  *out = '\v'; return 1;
    case 'x': {
        int hi = hex_value(in[1]);
        if (hi < 0) {  // no digits: the x itself
            *out = 'x';
            return 1;
        }
        int lo = hex_value(in[2]);
        if (lo < 0) {
            *out = static_cast<char>(hi);
            return 2;
        }
        *out = static_cast<char>(hi * 16 + lo);
        return 3;
    }
    default:
        break;
    }
    if (!is_octal(*in)) {
        *out = *in;
        return 1;
    }
    // Up to three octal digits, as long as the value stays within a byte.
    unsigned val = 0;
    unsigned used = 0;
    while (used < 3 && is_octal(in[used])) {
        unsigned next = val * 8 + static_cast<unsigned>(in[used] - '0');
        if (next > 0377) break;
        val = next;
        ++used;
    }
    *out = static_cast<char>(val);
    return used;
}

char* fw_string_cook(char* text, int* line_ct) {
    const char q = *text;
    if (q != '"' && q != '\'' && q != '`') return nullptr;
    char* dst = text;
    char* src = text + 1;
    auto count_line = [line_ct] {
        if (line_ct != nullptr) ++*line_ct;
    };
    const unsigned char stops = STOP_ANY | (q == '"' ? STOP_DQ : q == '\'' ? STOP_SQ : STOP_BQ);
    for (;;) {
        char ch = *src;
        while ((cook_stops[static_cast<unsigned char>(ch)] & stops) == 0) {
            *dst++ = ch;
            ch = *++src;
        }
        if (ch == '\0') {
            *dst = '\0';
            return nullptr;
        }
        if (ch == q) {
            *dst = '\0';
            return src + 1;
        }
        if (ch == '\n') count_line();
        if (ch != '\\') {
            *dst++ = ch;
            ++src;
            continue;
        }
        if (q == '\'') {
            // Only the backslash, the quote and the hash are escaped (as
            // in template strings); any other backslash stays, and what
            // follows it is read as usual.
            if (src[1] == '\\' || src[1] == q || src[1] == '#') {
                *dst++ = src[1];
                src += 2;
            } else {
                *dst++ = '\\';
                ++src;
            }
            continue;
        }
        if (src[1] == '\n') {  // a continued line
            count_line();
            src += 2;
            continue;
        }
        if (src[1] == '\0') {
            *dst = '\0';
            return nullptr;
        }
        char out;
        src += 1 + fw_string_cook_escape_char(src + 1, &out, '\n');
        *dst++ = out;
    }
}
