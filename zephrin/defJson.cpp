// Definitions from JSON, read with simdjson's on-demand parser.  Member
// names and strings without escapes stay where they are in the input
// buffer (the closing quote becomes their NUL); others are kept copies.
#include <simdjson.h>

#include <cstring>
#include <vector>

#include "defMap.h"
#include "zephrin.h"

namespace sj = simdjson::ondemand;
using simdjson::error_code;

// The parser may read this many bytes past the end of the text, so the buffer handed to
// read_json_defs must be allocated at least that much longer than `len`.
size_t json_defs_padding() { return simdjson::SIMDJSON_PADDING; }

namespace {

// Booleans share these two texts instead of making a kept copy for every value.
char one_text[] = "1";
char zero_text[] = "0";

// A JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(const char* p, const char* end) {
    // Moves `p` over a run of digits; with `need` set, an empty run is a failure, so "1." and "1e"
    // are refused.
    auto digits = [&](bool need) {
        const char* s = p;
        while (p < end && *p >= '0' && *p <= '9') p++;
        return !need || p > s;
    };
    if (p < end && *p == '-') p++;
    // A leading 0 stands alone: for "012" `p` stops at the 1 and the final comparison with `end`
    // fails.
    if (p < end && *p == '0') {
        p++;
    } else if (!digits(true)) {
        return false;
    }
    if (p < end && *p == '.') {
        p++;
        if (!digits(true)) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-')) p++;
        if (!digits(true)) return false;
    }
    return p == end;
}

// Where the structural scan stopped: the first byte that is not UTF-8, or
// the first control character in a string, or the quote of a string that
// never ends.
const char* find_scan_fault(const char* p, const char* end, error_code e) {
    if (e == simdjson::UTF8_ERROR) {
        while (p < end) {
            unsigned char c = static_cast<unsigned char>(*p);
            // `n` is the number of continuation bytes the lead byte calls for; -1 marks a byte
            // that cannot start a character, such as a stray 0x80.
            int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                  : (c & 0xF8) == 0xF0 ? 3 : -1;
            // Lead bytes 0xC0 and 0xC1 could only encode ASCII in two bytes, and a sequence cut
            // off by the end of the text must not be read past it.
            if (n < 0 || (n == 1 && c < 0xC2) || end - p <= n) return p;
            // The mask keeps the payload bits of the lead byte. E2 82 AC has n = 2 and mask 0x0F,
            // so `cp` goes 0x2, 0x82, 0x20AC.
            unsigned cp = n == 0 ? c : c & (0x3F >> n);
            for (int i = 1; i <= n; i++) {
                if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return p;
                cp = (cp << 6) | (p[i] & 0x3F);
            }
            // Refuses three- and four-byte forms of values that fit in fewer bytes, the surrogates
            // D800 to DFFF, and anything above 10FFFF.
            if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
                (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
                return p;
            p += n + 1;
        }
        return end;
    }
    // `open` is the quote of the string being scanned, or null between strings. If it is still set
    // at the end, that quote is the place to report.
    const char* open = nullptr;
    for (; p < end; p++) {
        if (open == nullptr) {
            if (*p == '"') open = p;
        } else if (*p == '\\') {
            // Steps over the escaped character, so that \" does not close the string.
            p++;
        } else if (*p == '"') {
            open = nullptr;
        } else if (static_cast<unsigned char>(*p) < 0x20 && e == simdjson::UNESCAPED_CHARS) {
            return p;
        }
    }
    return open != nullptr ? open : end;
}

// Null means the code has no fixed wording; fail_code then builds an "expected ..., found ..."
// message from the byte at the fault.
const char* code_text(error_code e) {
    switch (e) {
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::UNCLOSED_STRING: return "a string without its closing quote";
    case simdjson::UNESCAPED_CHARS: return "a control character in a string (write it as an escape)";
    case simdjson::STRING_ERROR: return "an invalid escape in a string";
    case simdjson::T_ATOM_ERROR: return "expected true";
    case simdjson::F_ATOM_ERROR: return "expected false";
    case simdjson::N_ATOM_ERROR: return "expected null";
    case simdjson::EMPTY: return "expected a JSON object, found no value";
    case simdjson::CAPACITY: return "JSON input of 4 GiB or more cannot be read";
    default: return nullptr;
    }
}

// Walks the document once, recursing between members() and value(), and hands each item to the
// data_builder in document order. It writes into the text, and names and strings without escapes
// go to the builder as pointers into it, so the buffer must outlive them.
class json_reader {
public:
    json_reader(char* text, size_t len, const char* fname)
        : b(fname), base(text), end(text + len), cur(text), cur_line_start(text) {}

    void run() {
        last = base;
        sj::parser parser;
        // The structural scan of the whole text happens here, so bad UTF-8 and unclosed strings
        // are reported before the builder receives anything.
        error_code e = parser.iterate(simdjson::padded_string_view(base, end - base,
                                                                   end - base + json_defs_padding()))
                           .get(doc);
        if (e != simdjson::SUCCESS) fail_code(e, find_scan_fault(base, end, e), "a JSON object");
        const char* first = skip_space(base);
        sj::json_type t;
        if ((e = doc.type().get(t)) != simdjson::SUCCESS) fail_code(e, first, "a JSON object");
        if (t != sj::json_type::object) fail_at(first, "the top level must be a JSON object");
        sj::object obj;
        if ((e = doc.get_object().get(obj)) != simdjson::SUCCESS)
            fail_code(e, first, "a JSON object");
        position at = pos(first);
        b.begin_object(at.line, at.col);
        members(obj);
        b.end_object();
        const char* rest = nullptr;
        // Success here means that a token is left after the closing brace; at the true end of the
        // input the parser returns an error instead.
        if (doc.current_location().get(rest) == simdjson::SUCCESS && rest != nullptr)
            fail_at(rest, "unexpected text after the top-level object");
        b.finish();
    }

private:
    struct position {
        int line, col;
    };

    // Positions are asked for in document order: count lines from the last.
    position pos(const char* p) {
        // Going backwards, as unbalanced() does for an opening bracket, restarts the count from
        // the top; it is correct but costs a rescan.
        if (p < cur) {
            cur = cur_line_start = base;
            cur_line = 1;
        }
        while (const char* nl = static_cast<const char*>(memchr(cur, '\n', p - cur))) {
            cur_line++;
            cur = cur_line_start = nl + 1;
        }
        cur = p;
        return {cur_line, static_cast<int>(p - cur_line_start) + 1};
    }

    const char* skip_space(const char* p) const {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
        return p;
    }

    const char* location(const char* fallback) {
        const char* p = nullptr;
        // After an error the parser may have no location, or one outside the text; the caller's
        // last known token is used then.
        if (doc.current_location().get(p) != simdjson::SUCCESS || p == nullptr || p < base ||
            p > end)
            return fallback;
        return p;
    }

    [[noreturn]] void fail_at(const char* p, const char* msg) {
        position at = pos(p);
        b.fail(at.line, at.col, msg);
    }

    [[noreturn]] void fail_code(error_code e, const char* p, const char* expected) {
        // This error says that brackets do not pair but not where, so unbalanced() rescans the
        // text to find the place.
        if (e == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) unbalanced();
        const char* text = code_text(e);
        if (text != nullptr) fail_at(p, text);
        p = skip_space(p);
        // Running out of input is better explained by naming the bracket still open than by "found
        // the end".
        if (p >= end) unbalanced();
        char found[32];
        unsigned char c = p < end ? static_cast<unsigned char>(*p) : 0;
        if (p >= end)
            strcpy(found, "the end of the input");
        else if (c >= 0x20 && c < 0x7F)
            snprintf(found, sizeof found, "'%c'", c);
        else
            snprintf(found, sizeof found, "byte 0x%02X", c);
        fail_at(p, aprf("expected %s, found %s", expected, found));
    }

    // The text of a string whose body starts at `p`: in place when it has no
    // escapes, else the unescaped copy `unescape` gives.
    template <class F>
    char* string_text(char* p, F unescape) {
        char* q = p;
        while (q < end && *q != '"' && *q != '\\') q++;
        // Overwriting the closing quote does not disturb the parser, which indexed the tokens
        // beforehand. `unescape` is not called on this path.
        if (q < end && *q == '"') {
            *q = '\0';
            return p;
        }
        std::string_view u;
        error_code e = unescape().get(u);
        if (e != simdjson::SUCCESS) fail_code(e, p - 1, "a string");
        // The texts are NUL-terminated, so an embedded NUL would silently cut the rest off.
        if (memchr(u.data(), '\0', u.size()) != nullptr)
            fail_at(p - 1, aprf("%s: \\u0000 in a string (texts cannot hold NUL)", b.path().c_str()));
        // The unescaped view lies in a buffer of the parser, which is gone when run() returns,
        // hence the copy.
        return data_builder::keep(u.data(), u.size());
    }

    // Brackets that do not pair up: text after the top-level value closed,
    // or an object or array still open at the end.
    [[noreturn]] void unbalanced() {
        // Stack of the brackets still open, innermost last. For {"a": [1 it ends holding { and [,
        // and the message names the array opened at column 7.
        std::vector<const char*> open;
        bool in_string = false;
        for (const char* p = base; p < end; p++) {
            if (in_string) {
                if (*p == '\\') p++;
                else if (*p == '"' || *p == '\0') in_string = false;  // NUL: a name read already
                continue;
            }
            if (*p == '"') {
                in_string = true;
            } else if (*p == '{' || *p == '[') {
                open.push_back(p);
            } else if (*p == '}' || *p == ']') {
                if (open.empty()) fail_at(p, aprf("unexpected '%c'", *p));
                open.pop_back();
                const char* next = skip_space(p + 1);
                if (open.empty() && next < end)
                    fail_at(next, "unexpected text after the top-level object");
            }
        }
        if (open.empty()) fail_at(end, "expected a JSON object");
        position at = pos(open.back());
        fail_at(end, aprf("the input ends inside the %s opened on line %d, column %d",
                          *open.back() == '{' ? "object" : "array", at.line, at.col));
    }

    // What may come at `p` inside an object or an array, judged by the
    // token before it.
    const char* expected_in(const char* p, bool object) const {
        const char* q = p;
        while (q > base && (q[-1] == ' ' || q[-1] == '\t' || q[-1] == '\n' || q[-1] == '\r')) q--;
        char prev = q > base ? q[-1] : '\0';
        if (object) {
            if (prev == ',' || prev == '{') return "a member name in quotes";
            // A quote may end a name or a string value. A value already read in place ends with
            // NUL instead, so it falls through to `object_end`.
            if (prev == '"' && after_key(q - 1)) return "':' after the member name";
            if (prev == ':') return "a value";
            return object_end;
        }
        if (prev == ',' || prev == '[') return "a value";
        return "',' or ']'";
    }

    // Whether the string that ends with the quote at `q` is a member name.
    bool after_key(const char* q) const {
        const char* s = q - 1;
        while (s > base && !(*s == '"' && s[-1] != '\\')) s--;
        while (s > base && (s[-1] == ' ' || s[-1] == '\t' || s[-1] == '\n' || s[-1] == '\r')) s--;
        // A name follows { or a comma, a string value follows a colon: in {"a" 1 the string "a" is
        // a name, in {"a": "b" 1 the string "b" is not.
        return s > base && (s[-1] == '{' || s[-1] == ',');
    }
    static constexpr const char* object_end = "',' or '}'";

    void members(sj::object& obj) {
        for (auto fr : obj) {
            sj::field f;
            error_code e = std::move(fr).get(f);
            if (e != simdjson::SUCCESS) {
                // A failed field carries no position, so ask the parser, falling back on the last
                // token read.
                const char* at = skip_space(location(last));
                fail_code(e, at, expected_in(at, true));
            }
            // raw() points just after the opening quote, so `key - 1` is the quote itself, the
            // place reported for the member.
            char* key = const_cast<char*>(reinterpret_cast<const char*>(f.key().raw()));
            position at = pos(key - 1);
            last = key;
            char* name = string_text(key, [&] { return f.unescaped_key(); });
            // The builder must learn the name before value() delivers what belongs to it.
            b.member(name, at.line, at.col);
            value(f.value(), at);
        }
    }

    void value(sj::value v, position member_at) {
        // Looking at the raw token does not consume the value, so the type check and the getters
        // below still work.
        std::string_view tok = v.raw_json_token();
        char* p = const_cast<char*>(tok.data());
        position at = pos(p);
        last = p;
        sj::json_type t;
        error_code e = v.type().get(t);
        if (e != simdjson::SUCCESS) fail_code(e, p, "a value");
        int line = member_at.line > 0 ? member_at.line : at.line;
        switch (t) {
        case sj::json_type::object: {
            b.begin_object(line, at.col);
            sj::object obj;
            if ((e = v.get_object().get(obj)) != simdjson::SUCCESS) fail_code(e, p, "an object");
            members(obj);
            b.end_object();
            break;
        }
        case sj::json_type::array: {
            // Unlike the other kinds, an array is recorded at its own line even when it is a
            // member's value.
            b.begin_array(at.line, at.col);
            sj::array arr;
            if ((e = v.get_array().get(arr)) != simdjson::SUCCESS) fail_code(e, p, "an array");
            for (auto er : arr) {
                sj::value ev;
                if ((e = std::move(er).get(ev)) != simdjson::SUCCESS) {
                    const char* at = skip_space(location(last));
                    fail_code(e, at, expected_in(at, false));
                }
                value(ev, {0, 0});
            }
            b.end_array();
            break;
        }
        case sj::json_type::string:
            b.text(string_text(p + 1, [&] { return v.get_string(); }), line, at.col);
            break;
        case sj::json_type::number: {
            // The raw token runs up to the next token and includes the white space between; "12 "
            // must be cut to "12" before the check.
            const char* q = p + tok.size();
            while (q > p && (q[-1] == ' ' || q[-1] == '\t' || q[-1] == '\n' || q[-1] == '\r')) q--;
            if (!is_json_number(p, q)) fail_at(p, "expected a number");
            // Kept as written, so 1.50 stays "1.50". It is copied because the byte after it may be
            // a comma or bracket the parser still needs, which a NUL would destroy.
            b.text(data_builder::keep(p, q - p), line, at.col, false);
            break;
        }
        case sj::json_type::boolean: {
            bool yes = false;
            // The type is judged from the first character, so a misspelt word such as trux gets
            // this far and is refused here.
            if ((e = v.get_bool().get(yes)) != simdjson::SUCCESS) fail_code(e, p, "true or false");
            b.text(yes ? one_text : zero_text, line, at.col, false);
            break;
        }
        case sj::json_type::null: {
            bool is_null = false;
            if (v.is_null().get(is_null) != simdjson::SUCCESS || !is_null)
                fail_at(p, "expected null");
            b.null_value(line, at.col);
            break;
        }
        }
    }

    data_builder b;
    char* base;
    const char* end;
    // Depends on the parser that is local to run(), so it is usable only while run() is active.
    sj::document doc;
    const char* last = nullptr;  // the last token read, for errors without a place
    const char* cur;             // pos(): where lines were counted to
    const char* cur_line_start;
    int cur_line = 1;
};

}  // namespace

void read_json_defs(char* text, size_t len, const char* fname) {
    // Blanked rather than skipped, so the start of the buffer and its padding stay as they are; a
    // brace right after the mark is therefore at column 4.
    if (len >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) memset(text, ' ', 3);  // a byte order mark
    json_reader(text, len, fname).run();
}
