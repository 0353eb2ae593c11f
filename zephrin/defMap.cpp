// Definitions from JSON and YAML: the choice of reader and the tree builder.
#include "defMap.h"

#include <cstdlib>
#include <cstring>

#include "defFind.h"
#include "defLex.h"
#include "defParse-fsm.h"
#include "zephrin.h"
#include "zpInit.h"

// Turns JSON or YAML definitions into the same kind of entry tree the definitions language gives.
// read_data_defs picks the reader by option or file suffix, and the reader drives a data_builder
// with calls for member names, values, and the start and end of objects and arrays. The builder
// keeps two stacks: frames for names and array positions, blocks for the entries whose lists are
// being filled. It lends blocks to the parser's global ent_stack while it lives, so builders
// cannot overlap. A call to member comes before its value, and finish comes last.
const char data_tpl_member[] = "zephrin-template";

static bool has_suffix(const char* name, const char* sfx) {
    size_t n = strlen(name), s = strlen(sfx);
    // The name must be longer than the suffix: "x.json" matches, a file named just ".json" does
    // not.
    return n > s && strcmp(name + n - s, sfx) == 0;
}

defs_format_t data_defs_format(const char* fname) {
    if (HAVE_OPT(DEFINITIONS_FORMAT) && OPT_VALUE(DEFINITIONS_FORMAT) != DEFS_FORMAT_AUTO)
        return static_cast<defs_format_t>(OPT_VALUE(DEFINITIONS_FORMAT));
    if (fname == nullptr || strcmp(fname, "stdin") == 0) return DEFS_FORMAT_AUTO;
    if (has_suffix(fname, ".json")) return DEFS_FORMAT_JSON;
    if (has_suffix(fname, ".yaml") || has_suffix(fname, ".yml")) return DEFS_FORMAT_YAML;
    return DEFS_FORMAT_AUTO;
}

bool read_data_defs(size_t len) {
    defs_format_t fmt = data_defs_format(base_ctx->scx_fname);
    if (fmt == DEFS_FORMAT_AUTO) return false;
    if (fmt == DEFS_FORMAT_YAML) {
        read_yaml_defs(base_ctx->scx_data, len, base_ctx->scx_fname);
        return true;
    }
    // The JSON reader reads a little past the end of the text: the context
    // grows by that much (in place, for a large buffer).
    size_t pad = json_defs_padding();
    scan_ctx_t* ctx = static_cast<scan_ctx_t*>(
        fw_realloc(base_ctx, sizeof(scan_ctx_t) + len + 1 + pad));
    // fw_realloc may move the block, and scx_data and scx_scan point into it, so both are set
    // again from the new address, as are base_ctx and cctx below. The text sits right behind the
    // struct.
    ctx->scx_data = reinterpret_cast<char*>(ctx + 1);
    ctx->scx_scan = ctx->scx_data;
    memset(ctx->scx_data + len, 0, 1 + pad);
    base_ctx = cctx = ctx;
    read_json_defs(ctx->scx_data, len, ctx->scx_fname);
    return true;
}

// ---- kept texts ------------------------------------------------------------------

namespace {
struct arena_t {
    std::vector<char*> chunks;
    char* next = nullptr;
    size_t left = 0;
};
arena_t arena;
enum { ARENA_CHUNK = 256 * 1024 };
}  // namespace

char* data_builder::keep(const char* text, size_t len) {
    char* p;
    // A text that needs more than 65536 bytes with its NUL gets a chunk of its own, so the room
    // left in the current chunk stays usable. Smaller ones share a chunk; when one does not fit,
    // the rest of the old chunk is given up.
    if (len + 1 > ARENA_CHUNK / 4) {
        p = static_cast<char*>(fw_malloc(len + 1));
        arena.chunks.push_back(p);
    } else {
        if (len + 1 > arena.left) {
            arena.next = static_cast<char*>(fw_malloc(ARENA_CHUNK));
            arena.chunks.push_back(arena.next);
            arena.left = ARENA_CHUNK;
        }
        p = arena.next;
        arena.next += len + 1;
        arena.left -= len + 1;
    }
    memcpy(p, text, len);
    p[len] = '\0';
    return p;
}

void data_release_kept() {
    for (char* c : arena.chunks) free(c);
    arena = arena_t{};
}

// ---- the builder -----------------------------------------------------------------

data_builder::data_builder(const char* file) : fname(file) {
    // dp_reset comes first: it leaves the static stack in ent_stack with the root entry in slot 0,
    // which is copied below as blocks[0].
    dp_reset();
    frames.reserve(DATA_MAX_DEPTH + 1);
    blocks.reserve(DATA_MAX_DEPTH + 2);  // never moves: ent_stack points into it
    blocks.push_back(ent_stack[0]);
    saved_stack = ent_stack;
    ent_stack = blocks.data();
    ent_stack_sz = DATA_MAX_DEPTH + 2;
    ent_stack_depth = 0;
}

data_builder::~data_builder() {
    // The static 16-slot stack goes back before blocks is destroyed; dp_reset would otherwise pass
    // the vector's memory to free.
    ent_stack = saved_stack;
    ent_stack_sz = 16;
    ent_stack_depth = 0;
}

void data_builder::fail(int line, int col, const char* msg) const {
    zp_abend_at(aprf("%s:%d:%d: %s", fname, line, col, msg));
}

std::string data_builder::path() const {
    std::string p = "$";
    for (size_t i = 1; i < frames.size(); i++) {
        // A frame's name counts only when its parent is an object; inside an array the parent's
        // index is printed. For $.a.b[3].c the frames are the root, a, b at index 3 and a nameless
        // object, and c is still pending.
        if (frames[i - 1].is_array) {
            p += '[' + std::to_string(frames[i - 1].index) + ']';
        } else {
            p += '.';
            p += frames[i].name;
        }
    }
    if (!frames.empty() && frames.back().is_array) {
        p += '[' + std::to_string(frames.back().index) + ']';
    } else if (pending_raw != nullptr) {
        p += '.';
        p += pending_raw;
    }
    return p;
}

static bool valid_def_name(const char* name) {
    if (!is_zp_char_map_char(*name, ZP_CLASS(CC_NAME_START))) return false;
    const char* end = spn_zp_char_map_chars(name, CC_VALUE_NAME_CHAR);
    return *end == '\0' && end - name < DEF_NAME_BUF_SIZE;
}

void data_builder::member(char* name, int line, int col) {
    // Set before the checks so that path() in their messages ends with this member.
    pending_raw = name;
    if (at_top() && strcmp(name, data_tpl_member) == 0) {
        if (tpl_line != 0)
            fail(line, col, aprf("%s: duplicate member name (first on line %d)", path().c_str(),
                                 tpl_line));
        tpl_member = true;
        tpl_line = line;
        return;
    }
    if (!valid_def_name(name))
        fail(line, col,
             aprf("%s: not a valid definition name (a letter or '_', then letters, digits "
                  "and '_', '-', '^', ':'; at most %d bytes)",
                  path().c_str(), DEF_NAME_BUF_SIZE - 1));
    option_strtransform(name, name);
    // Looked up after the transform, so two spellings with the same canonical form count as
    // duplicates.
    if (def_ent_t* old = find_head_ent(blocks.back()->de_val.dvu_entry, name))
        fail(line, col, aprf("%s: duplicate member name (first on line %d)", path().c_str(),
                             old->de_line));
    pending = name;
}

def_ent_t* data_builder::new_entry(int line, int col, val_typ_t type) {
    if (tpl_member)
        fail(line, col, aprf("%s: the template name must be a string", path().c_str()));
    def_ent_t* de = new_def_ent();
    const frame_t& top = frames.back();
    if (top.is_array) {
        de->de_name = const_cast<char*>(top.name);
        de->de_index = top.index;
    } else {
        de->de_name = const_cast<char*>(pending);
        de->de_index = NO_INDEX;
    }
    set_def_file(de, fname);
    de->de_line = line;
    de->de_type = type;
    // ent_stack is blocks itself, so this makes the innermost open object the top of the stack
    // before insert_ent runs. Go on with the pointer insert_ent returns, not the one passed in.
    ent_stack_depth = static_cast<int>(blocks.size()) - 1;
    de = insert_ent(de);
    if (OPT_VALUE_TRACE >= TRACE_EXPRESSIONS) print_ent(de);
    return de;
}

// After a value: the next array element, or the next member.
void data_builder::value_done() {
    // Runs after nulls too: in [x, null, y] no entry is made for the null, yet y gets index 2.
    if (frames.back().is_array)
        frames.back().index++;
    else
        pending = pending_raw = nullptr;
}

void data_builder::text(char* value, int line, int col, bool string) {
    if (tpl_member && string) {
        if (!HAVE_OPT(OVERRIDE_TPL)) tpl_fname = value;
        tpl_member = false;
    } else {
        new_entry(line, col, VALTYP_TEXT)->de_val.dvu_text = value;
    }
    value_done();
}

void data_builder::null_value(int line, int col) {
    if (tpl_member) new_entry(line, col, VALTYP_TEXT);  // refused there
    value_done();
}

void data_builder::begin_object(int line, int col) {
    if (frames.empty()) {
        frames.push_back({"$", false, 0});
        return;
    }
    if (depth() >= DATA_MAX_DEPTH)
        fail(line, col, aprf("%s: nested deeper than %d levels", path().c_str(), DATA_MAX_DEPTH));
    bool in_array = frames.back().is_array;
    const char* name = pending_raw;
    def_ent_t* de = new_entry(line, col, VALTYP_BLOCK);
    blocks.push_back(de);
    frames.push_back({in_array ? nullptr : name, false, 0});
    pending = pending_raw = nullptr;
}

void data_builder::end_object() {
    frames.pop_back();
    // The root object pushed no block of its own; the root entry stays in blocks[0] for finish to
    // read.
    if (frames.empty()) return;
    blocks.pop_back();
    value_done();
}

void data_builder::begin_array(int line, int col) {
    if (frames.back().is_array)
        fail(line, col,
             aprf("%s: an array inside an array has no definition name", path().c_str()));
    if (tpl_member) new_entry(line, col, VALTYP_TEXT);  // refused there
    if (depth() >= DATA_MAX_DEPTH)
        fail(line, col, aprf("%s: nested deeper than %d levels", path().c_str(), DATA_MAX_DEPTH));
    // The array itself gets no entry: its elements become entries that share this name and differ
    // by index, so an empty array adds nothing.
    frames.push_back({pending, true, 0});
}

void data_builder::end_array() {
    frames.pop_back();
    // The parent is always an object, as begin_array refuses nesting, so there is no index to
    // advance.
    pending = pending_raw = nullptr;
}

void data_builder::finish() {
    root_def_ctx.dcx_defent = blocks[0]->de_val.dvu_entry;
    if (tpl_fname == nullptr && !HAVE_OPT(DUMP_DEFINITIONS)) {
        processing_state = PROC_STATE_OPTIONS;  // ends with the usage status
        usage_message("%s names no template: give one with -T or a top-level \"%s\" member\n",
                      fname, data_tpl_member);
    }
}
