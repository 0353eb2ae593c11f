// Writing the definition tree as JSON: a block is an object with its names
// in order; a name with several entries, or one whose only index is not 0,
// is an array placed by index (null in the gaps); texts are strings.
#include "defDump.h"

#include <cstring>
#include <string>

#include "defFind.h"
#include "defMap.h"
#include "zephrin.h"

namespace {

enum { DUMP_MAX_INDEX = 1000000 };  // larger indexes would mean a huge run of nulls

void put_string(std::string& o, const char* s) {
    static const char hex[] = "0123456789abcdef";
    o += '"';
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != '\0'; p++) {
        switch (*p) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\t': o += "\\t"; break;
        case '\r': o += "\\r"; break;
        case '\b': o += "\\b"; break;
        case '\f': o += "\\f"; break;
        default:
            if (*p < 0x20) {
                o += "\\u00";
                o += hex[*p >> 4];
                o += hex[*p & 15];
            } else {
                o += static_cast<char>(*p);
            }
        }
    }
    o += '"';
}

void indent(std::string& o, int depth) { o.append(static_cast<size_t>(depth) * 2, ' '); }

void put_block(std::string& o, const def_ent_t* first, int depth, const char* tpl);

// An object or array written at `depth` is JSON nesting level depth + 1:
// the JSON reader takes no more than DATA_MAX_DEPTH.
void check_depth(const def_ent_t* de, int depth) {
    if (depth >= DATA_MAX_DEPTH)
        zp_abend_at(aprf("%s from %s line %d: nested deeper than %d levels, too deep for JSON",
                         de->de_name, def_file(de), de->de_line, DATA_MAX_DEPTH));
}

void put_value(std::string& o, const def_ent_t* de, int depth) {
    if (de->de_type == VALTYP_BLOCK) check_depth(de, depth);
    if (de->de_type == VALTYP_BLOCK)
        put_block(o, de->de_val.dvu_entry, depth, nullptr);
    else
        put_string(o, de->de_type == VALTYP_TEXT ? de->de_val.dvu_text : "");
}

void put_block(std::string& o, const def_ent_t* first, int depth, const char* tpl) {
    if (first == nullptr && tpl == nullptr) {
        o += "{}";
        return;
    }
    o += "{\n";
    bool sep = false;
    if (tpl != nullptr) {
        indent(o, depth + 1);
        put_string(o, data_tpl_member);
        o += ": ";
        put_string(o, tpl);
        sep = true;
    }
    for (const def_ent_t* h = first; h != nullptr; h = h->de_next) {
        if (sep) o += ",\n";
        sep = true;
        indent(o, depth + 1);
        put_string(o, h->de_name);
        o += ": ";
        if (h->de_twin == nullptr && h->de_index == 0) {
            put_value(o, h, depth + 1);
            continue;
        }
        check_depth(h, depth + 1);
        o += "[\n";
        long next = 0;
        for (const def_ent_t* t = h; t != nullptr; t = t->de_twin) {
            if (t->de_index < 0 || t->de_index > DUMP_MAX_INDEX)
                zp_abend_at(aprf("%s[%ld] from %s line %d: JSON arrays hold indexes 0 to %d only",
                                 t->de_name, t->de_index, def_file(t), t->de_line, DUMP_MAX_INDEX));
            for (; next <= t->de_index; next++) {
                if (next > 0) o += ",\n";
                indent(o, depth + 2);
                if (next < t->de_index)
                    o += "null";
                else
                    put_value(o, t, depth + 2);
            }
        }
        o += '\n';
        indent(o, depth + 1);
        o += ']';
    }
    o += '\n';
    indent(o, depth);
    o += '}';
}

}  // namespace

std::string defs_json_text() {
    std::string o;
    put_block(o, root_def_ctx.dcx_defent, 0, tpl_fname);
    o += '\n';
    return o;
}

void dump_defs_json(FILE* fp) {
    std::string o = defs_json_text();
    fwrite(o.data(), 1, o.size(), fp);
}
