// The shared character-class table, its span maps and the quoted-string and
// Scheme-expression scanners built on them.
#include "zp_char_map.h"

#include <cstring>

#include "flagwise.h"

namespace {

// These helpers are constexpr so that the tables below can be computed at compile time; the
// <cctype> functions also depend on the locale.
constexpr bool in_range(int ch, int lo, int hi) { return ch >= lo && ch <= hi; }
constexpr bool is_digit(int ch) { return in_range(ch, '0', '9'); }
constexpr bool is_lower(int ch) { return in_range(ch, 'a', 'z'); }
constexpr bool is_upper(int ch) { return in_range(ch, 'A', 'Z'); }
constexpr bool is_alpha(int ch) { return is_lower(ch) || is_upper(ch); }
constexpr bool is_alnum(int ch) { return is_alpha(ch) || is_digit(ch); }
constexpr bool is_name(int ch) { return is_alnum(ch) || ch == '_'; }
// The range from '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return;
// backspace counts as white space too.
constexpr bool is_white(int ch) { return ch == '\b' || in_range(ch, '\t', '\r') || ch == ' '; }
constexpr bool is_print(int ch) { return in_range(ch, '!', '~'); }
constexpr bool is_opt_name(int ch) { return is_name(ch) || ch == '-' || ch == '^'; }
constexpr bool is_suffix(int ch) { return is_name(ch) || ch == '-' || ch == '.'; }
constexpr bool is_file_name(int ch) { return is_suffix(ch) || ch == '/' || ch == '\\'; }
constexpr bool one_of(int ch, const char* set) {
    // The loop stops at the set's NUL, so NUL never matches; classes that include it test ch == 0
    // separately.
    for (; *set; ++set)
        if (ch == *set) return true;
    return false;
}

// Is `ch` (0..127) a member of class `cls`?
constexpr bool member(int ch, int cls) {
    // Classes overlap, so one character can belong to many: '7' is an octal, decimal and hex digit
    // and also a name character. A class number without a case here gets an empty set.
    switch (cls) {
    case CC_NEWLINE:               return ch == '\n';
    case CC_NUL:                   return ch == 0;
    case CC_PATH_SEPARATOR:        return ch == '/' || ch == '\\';
    case CC_PERCENT:               return ch == '%';
    case CC_COMMA:                 return ch == ',';
    case CC_COLON:                 return ch == ':';
    case CC_UNDERSCORE:            return ch == '_';
    case CC_PLUS:                  return ch == '+';
    case CC_DOLLAR:                return ch == '$';
    case CC_HYPHEN:                return ch == '-';
    case CC_BLANK:                 return ch == '\t' || ch == ' ';
    case CC_OTHER_SPACE:           return ch == '\b' || ch == '\v' || ch == '\f' || ch == '\r';
    case CC_WHITE_SPACE:           return is_white(ch);
    case CC_WHITE_SPACE_BUT_NEWLINE: return is_white(ch) && ch != '\n';
    case CC_QUOTE_CHAR:            return ch == '"' || ch == '\'';
    case CC_PAREN:                 return ch == '(' || ch == ')';
    case CC_PRINTABLE:             return is_print(ch);
    case CC_HYPHEN_OR_TILDE:       return ch == '-' || ch == '~';
    case CC_OCTAL_DIGIT:           return in_range(ch, '0', '7');
    case CC_DECIMAL_DIGIT:         return is_digit(ch);
    case CC_HEX_DIGIT:             return is_digit(ch) || in_range(ch, 'A', 'F') || in_range(ch, 'a', 'f');
    case CC_LOWER_LETTER:          return is_lower(ch);
    case CC_UPPER_LETTER:          return is_upper(ch);
    case CC_LETTER:                return is_alpha(ch);
    case CC_LETTER_OR_DIGIT:       return is_alnum(ch);
    case CC_NAME_START:            return is_alpha(ch) || ch == '_';
    case CC_NAME_CHAR:             return is_name(ch);
    case CC_OPTION_NAME_CHAR:      return is_opt_name(ch);
    case CC_VALUE_NAME_CHAR:       return is_opt_name(ch) || ch == ':';
    case CC_INDEX_PUNCT:           return one_of(ch, ".[]");
    case CC_COMPOUND_NAME_CHAR:    return is_opt_name(ch) || one_of(ch, ":.[]\t ");
    case CC_SCHEME_START:          return one_of(ch, "\"'()");
    case CC_BARE_VALUE_CHAR:       return is_name(ch) || one_of(ch, "!$%&+-./:@^|~");
    case CC_TAG_END:               return is_white(ch) || ch == '/' || ch == '>';
    case CC_WHITE_SPACE_OR_PLUS:   return is_white(ch) || ch == '+';
    case CC_PUNCTUATION_CHAR:      return is_print(ch) && !is_name(ch);
    case CC_SUFFIX_CHAR:           return is_suffix(ch);
    case CC_SUFFIX_FORMAT_CHAR:    return is_file_name(ch) || ch == '%';
    case CC_FALSE_START:           return ch == 0 || one_of(ch, "0FNfn");
    case CC_FILE_NAME_CHAR:        return is_file_name(ch);
    case CC_TOKEN_END:             return ch == 0 || is_white(ch);
    case CC_LIST_ENTRY_END:        return ch == 0 || is_white(ch) || ch == ',';
    case CC_SET_SEPARATOR:         return ch == 0 || is_white(ch) || one_of(ch, "+,|");
    case CC_DIGIT_HYPHEN_TILDE:    return is_digit(ch) || ch == '-' || ch == '~';
    case CC_NEWLINE_OR_DOLLAR:     return ch == '\n' || ch == '$';
    case CC_BLANK_OR_HYPHEN:       return ch == '\t' || ch == ' ' || ch == '-';
    default:                       return false;
    }
}

struct char_table_t {
    // The mask type needs a bit for each class, so it limits how many classes can be added.
    zp_char_map_mask_t bits[128] {};
};

constexpr char_table_t make_char_table() {
    char_table_t t;
    for (int ch = 0; ch < 128; ++ch)
        for (int cls = 0; cls < ZP_CHAR_CLASS_CT; ++cls)
            if (member(ch, cls)) t.bits[ch] |= ZP_CLASS(cls);
    return t;
}

constexpr char_table_t char_table = make_char_table();

// One flag per byte value and class; NUL and bytes above 127 are never set,
// so no span steps over a terminating NUL or into non-ASCII text.
struct span_maps_t {
    unsigned char map[ZP_CHAR_CLASS_CT][256] {};
};

constexpr span_maps_t make_span_maps() {
    span_maps_t s;
    // The bit table keeps NUL in classes such as CC_TOKEN_END, but this copy starts at 1, so a
    // span over such a class still stops at the end of the text.
    for (int cls = 0; cls < ZP_CHAR_CLASS_CT; ++cls)
        for (int ch = 1; ch < 128; ++ch)
            s.map[cls][ch] = (char_table.bits[ch] & ZP_CLASS(cls)) != 0;
    return s;
}

// The maps are computed by the compiler; a class's map is "built" (made
// reachable) on first use.
constexpr span_maps_t span_maps = make_span_maps();
const unsigned char* span_map_of[ZP_CHAR_CLASS_CT];

// `cls` must lie from 0 to ZP_CHAR_CLASS_CT - 1, since it indexes the array directly.
inline const unsigned char* spanner(int cls) {
    if (span_map_of[cls] == nullptr) calc_zp_char_map_spanners(cls);
    return span_map_of[cls];
}

}  // namespace

// Each ASCII code's class bits, in class-number order.
const zp_char_map_mask_t zp_char_map[128] = {
#define ZP_ROW(n) char_table.bits[n]
#define ZP_ROW8(n) ZP_ROW(n), ZP_ROW(n + 1), ZP_ROW(n + 2), ZP_ROW(n + 3), \
                   ZP_ROW(n + 4), ZP_ROW(n + 5), ZP_ROW(n + 6), ZP_ROW(n + 7)
    ZP_ROW8(0),  ZP_ROW8(8),  ZP_ROW8(16), ZP_ROW8(24),
    ZP_ROW8(32), ZP_ROW8(40), ZP_ROW8(48), ZP_ROW8(56),
    ZP_ROW8(64), ZP_ROW8(72), ZP_ROW8(80), ZP_ROW8(88),
    ZP_ROW8(96), ZP_ROW8(104), ZP_ROW8(112), ZP_ROW8(120),
#undef ZP_ROW8
#undef ZP_ROW
};

void calc_zp_char_map_spanners(int cls) {
    if (cls < 0 || cls >= ZP_CHAR_CLASS_CT) return;
    // The maps are compiled in, so recording one cannot run out of memory.
    span_map_of[cls] = span_maps.map[cls];
}

// The result points to the first byte outside the class: `text` itself when that is the first
// byte, or the NUL when all bytes are inside.
char* spn_zp_char_map_chars(const char* text, int cls) {
    const unsigned char* map = spanner(cls);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (map[*p]) ++p;
    return const_cast<char*>(reinterpret_cast<const char*>(p));
}

// The maps leave out NUL, so the loop has to test for it separately; when nothing matches, the
// result is the terminating NUL and not a null pointer.
char* brk_zp_char_map_chars(const char* text, int cls) {
    const unsigned char* map = spanner(cls);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0 && !map[*p]) ++p;
    return const_cast<char*>(reinterpret_cast<const char*>(p));
}

char* spn_zp_char_map_back(const char* start, const char* end, int cls) {
    const unsigned char* map = spanner(cls);
    // A null `end`, or one not beyond `start`, means the whole string, so passing end == start
    // trims the full text and not an empty range.
    if (end == nullptr || end <= start) end = start + strlen(start);
    while (end > start && map[static_cast<unsigned char>(end[-1])]) --end;
    return const_cast<char*>(end);
}

// ---- quoted strings ---------------------------------------------------

namespace {

// Value standing for an escaped newline: it is dropped from the result.
constexpr unsigned ESCAPED_NL = 0x7F;

// In single quotes only these characters are escaped by a backslash.
inline bool single_quote_escapable(char ch) { return ch == '\\' || ch == '\'' || ch == '#'; }

}  // namespace

char* span_quote(char* text) {
    // The quote is saved because the first output byte overwrites it. The text is rewritten in
    // place, which works because writing starts one byte behind reading and an escape yields no
    // more bytes than it takes up.
    const char q = *text;
    char* dst = text;
    char* src = text + 1;
    for (;;) {
        char ch = *src;
        if (ch == '\0') {
            *dst = '\0';
            // An unterminated string still yields its text, and the result then points to the NUL
            // rather than past a closing quote.
            return src;
        }
        if (ch == q) {
            *dst = '\0';
            return src + 1;
        }
        if (ch != '\\') {
            *dst++ = ch;
            ++src;
            continue;
        }
        if (src[1] == '\0') {  // a lone backslash ends an unterminated string
            ++src;
            continue;
        }
        if (q == '\'') {
            if (!single_quote_escapable(src[1])) *dst++ = '\\';
            *dst++ = src[1];
            src += 2;
            continue;
        }
        char out;
        unsigned used = fw_string_cook_escape_char(src + 1, &out, ESCAPED_NL);
        // `used` counts the characters after the backslash, so 1 is added for the backslash
        // itself.
        src += 1 + used;
        if (static_cast<unsigned char>(out) != ESCAPED_NL) *dst++ = out;
    }
}

const char* skip_quote(const char* text) {
    // This walk must step over escapes just as span_quote does, so that both end at the same
    // closing quote; it only leaves the text unchanged.
    const char q = *text;
    const char* p = text + 1;
    for (;;) {
        char ch = *p;
        if (ch == '\0') return p;
        if (ch == q) return p + 1;
        if (ch != '\\') {
            ++p;
        } else if (p[1] == '\0') {
            ++p;
        } else if (q == '\'') {
            // Both bytes are passed whether or not the backslash is literal, as in span_quote.
            p += 2;
        } else {
            char out;
            p += 1 + fw_string_cook_escape_char(p + 1, &out, ESCAPED_NL);
        }
    }
}

const char* skip_scheme(const char* text, const char* end) {
    int depth = 0;
    const char* p = text;
    for (;;) {
        p = brk_zp_char_map_chars(p, CC_SCHEME_START);
        // The scanners stop at NUL and know nothing of `end`, so the text must be NUL-terminated,
        // and a step beyond `end` is cut back here.
        if (p >= end || *p == '\0') return end;
        switch (*p) {
        case '"':
            // Parentheses inside a double-quoted string must not change the depth.
            p = skip_quote(p);
            break;
        case '(':
            ++depth;
            ++p;
            break;
        case ')':
            ++p;
            // For "(a (b) c) d" the depth goes 1, 2, 1, 0, and the result points just past the
            // outer parenthesis. A ')' with no open parenthesis also ends the scan.
            if (--depth <= 0) return p;
            break;
        default:  // Scheme's quote syntax, not a string
            ++p;
            break;
        }
    }
}

const char* skip_expr(const char* text, size_t length) {
    const char* end = text + length;
    const char* p = text;
    for (;;) {
        p = spn_zp_char_map_chars(p, CC_WHITE_SPACE);
        if (p >= end) return end;
        if (*p != ';') break;
        // `p` stays on the newline, which the white-space span at the top of the loop then skips,
        // so several comment lines can precede the expression.
        p = strchr(p, '\n');
        if (p == nullptr || p >= end) return end;
    }
    const char* r;
    switch (*p) {
    case '(':
        return skip_scheme(p, end);
    case '"':
    case '\'':
    case '`':
        r = skip_quote(p);
        break;
    default:
        r = brk_zp_char_map_chars(p, CC_WHITE_SPACE);
        break;
    }
    // Quoted and bare scans can run past `end`, so their result is cut back; skip_scheme does this
    // for itself.
    return r < end ? r : end;
}

int count_nl(const char* text) {
    int ct = 0;
    while ((text = strchr(text, '\n')) != nullptr) {
        ++ct;
        // Without this step strchr would find the same newline again and the loop would not end.
        ++text;
    }
    return ct;
}
