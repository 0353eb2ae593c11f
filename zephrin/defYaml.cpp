// Definitions from YAML, read as libyaml's event stream.  Plain scalars
// follow the YAML core schema for null and booleans, so that a YAML file
// and the JSON file it mirrors give the same tree.
#include <yaml.h>

#include <cstring>
#include <vector>

#include "defMap.h"
#include "zephrin.h"

namespace {

// Reads a YAML document as a stream of libyaml events and passes it on as data_builder calls. The
// stack st mirrors the open mappings and sequences; in a mapping, want_key tells whether the next
// scalar is a member name or a value, since libyaml reports both as the same event. Scalar bytes
// belong to the current event, which is freed on the next round, so they are copied with keep. An
// error ends the read through the builder's fail.
char one_text[] = "1";
// The tree keeps pointers to one_text and zero_text, so they are static and shared by the true and
// false values.
char zero_text[] = "0";

bool one_of(const char* s, size_t n, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (strlen(w) == n && memcmp(s, w, n) == 0) return true;
    return false;
}

struct yaml_parser_guard {
    yaml_parser_t p;
    yaml_parser_guard() { yaml_parser_initialize(&p); }
    ~yaml_parser_guard() { yaml_parser_delete(&p); }
};

struct yaml_event_guard {
    yaml_event_t ev;
    bool live = false;
    ~yaml_event_guard() { reset(); }
    // live is true only between a successful parse and the delete, so a failed parse frees nothing
    // and no event is freed twice.
    void reset() {
        if (live) yaml_event_delete(&ev);
        live = false;
    }
};

struct frame_t {
    bool is_map;
    bool want_key;
};

}  // namespace

void read_yaml_defs(const char* text, size_t len, const char* fname) {
    data_builder b(fname);
    yaml_parser_guard yp;
    yaml_parser_set_input_string(&yp.p, reinterpret_cast<const unsigned char*>(text), len);
    yaml_event_guard g;
    std::vector<frame_t> st;
    int docs = 0;
    bool root_done = false;

    for (;;) {
        g.reset();
        if (!yaml_parser_parse(&yp.p, &g.ev)) {
            const yaml_parser_t& p = yp.p;
            int line = static_cast<int>(p.problem_mark.line) + 1;
            int col = static_cast<int>(p.problem_mark.column) + 1;
            if (p.error == YAML_READER_ERROR) {  // placed by byte offset
                size_t off = p.problem_offset < len ? p.problem_offset : len;
                line = 1;
                const char* ls = text;
                for (const char* q = text; q < text + off; q++)
                    if (*q == '\n') {
                        line++;
                        ls = q + 1;
                    }
                col = static_cast<int>(text + off - ls) + 1;
            }
            const char* problem = p.problem != nullptr ? p.problem : "cannot be read";
            if (p.context != nullptr)
                b.fail(line, col,
                       aprf("%s %s (from line %d, column %d)", problem, p.context,
                            static_cast<int>(p.context_mark.line) + 1,
                            static_cast<int>(p.context_mark.column) + 1));
            b.fail(line, col, problem);
        }
        g.live = true;
        const yaml_event_t& ev = g.ev;
        int line = static_cast<int>(ev.start_mark.line) + 1;
        int col = static_cast<int>(ev.start_mark.column) + 1;
        bool key_place = !st.empty() && st.back().is_map && st.back().want_key;

        switch (ev.type) {
        case YAML_STREAM_END_EVENT:
            if (!root_done) b.fail(line, col, "the YAML stream holds no document");
            b.finish();
            return;
        case YAML_DOCUMENT_START_EVENT:
            if (++docs > 1) b.fail(line, col, "only one YAML document can be read");
            break;
        case YAML_ALIAS_EVENT:
            b.fail(line, col, aprf("%s: aliases (*%s) are not supported", b.path().c_str(),
                                   reinterpret_cast<const char*>(ev.data.alias.anchor)));
        case YAML_SCALAR_EVENT: {
            const char* s = reinterpret_cast<const char*>(ev.data.scalar.value);
            size_t n = ev.data.scalar.length;
            if (st.empty()) b.fail(line, col, "the top level must be a mapping");
            // The length counts embedded NULs, which an escape in a double-quoted scalar can bring
            // in; read as a C string, the text would stop short there.
            if (memchr(s, '\0', n) != nullptr)
                b.fail(line, col, aprf("%s: \\0 in a scalar (texts cannot hold NUL)",
                                       b.path().c_str()));
            // Keys are handled before the special words, so an unquoted null or true as a key is
            // an ordinary member name.
            if (key_place) {
                b.member(data_builder::keep(s, n), line, col);
                st.back().want_key = false;
                break;
            }
            // Quotes or a tag turn the special words off: 'true' stays text, while a bare true
            // becomes 1. A value left empty counts as null, and an unquoted 42 is kept as the text
            // 42.
            bool plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                         ev.data.scalar.tag == nullptr;
            if (plain && (n == 0 || one_of(s, n, {"~", "null", "Null", "NULL"})))
                b.null_value(line, col);
            else if (plain && one_of(s, n, {"true", "True", "TRUE"}))
                b.text(one_text, line, col, false);
            else if (plain && one_of(s, n, {"false", "False", "FALSE"}))
                b.text(zero_text, line, col, false);
            else
                b.text(data_builder::keep(s, n), line, col);
            if (st.back().is_map) st.back().want_key = true;
            break;
        }
        case YAML_MAPPING_START_EVENT:
        case YAML_SEQUENCE_START_EVENT: {
            bool map = ev.type == YAML_MAPPING_START_EVENT;
            if (key_place) b.fail(line, col, "member names must be plain scalars");
            if (st.empty() && !map) b.fail(line, col, "the top level must be a mapping");
            if (st.empty()) root_done = true;
            if (map)
                b.begin_object(line, col);
            else
                b.begin_array(line, col);
            // A mapping starts by wanting a key; a sequence never wants one.
            st.push_back({map, map});
            break;
        }
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT:
            if (st.back().is_map)
                b.end_object();
            else
                b.end_array();
            st.pop_back();
            // The parent's want_key stayed false while this node was open; the node was its value,
            // so a key comes next.
            if (!st.empty() && st.back().is_map) st.back().want_key = true;
            break;
        default:
            break;
        }
    }
}
