// Definition-state queries: thin read-only views of the definition tree and
// of the template position, version comparison, and `set-option'.
#include "expState.h"

#include <cstdlib>
#include <cstring>

#include "defFind.h"
#include "defLex.h"
#include "expGuile.h"
#include "tpLoad.h"
#include "tpProcess.h"
#include "zephrin.h"

// Yields "" rather than null when no template is loaded, so callers can print it or search it
// without a check.
static const char* tpl_file_name() {
    return (current_tpl != nullptr && current_tpl->td_file != nullptr) ? current_tpl->td_file : "";
}
static int cur_line() { return cur_macro != nullptr ? cur_macro->md_line : 0; }

// Returns a pointer into `path`, not a copy: "a/b/c.tpl" gives "c.tpl", and a path ending in a
// slash gives "".
static const char* base_of(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Null becomes the empty string, which lets callers pass settings that may be unset.
static SCM str_scm(const char* text) { return scm_from_latin1_string(text != nullptr ? text : ""); }

// ---- existence, counts, ranges ----

SCM zp_scm_zp_function_p(SCM name) {
    return scm_from_bool(find_tpl(zp_scm2zchars(name, "zp user macro")) != nullptr);
}

// An entry of any kind counts, blocks included, so a name can exist here and still yield no text
// from zp_scm_get.
SCM zp_scm_exist_p(SCM obj) {
    bool indexed;
    return scm_from_bool(find_def_ent(zp_scm2zchars(obj, "zp object"), &indexed) != nullptr);
}

// Entries the name yields.
static int count_entries(const char* name) {
    def_ent_t** list = find_def_ent_list(name);
    int ct = 0;
    if (list != nullptr)
        while (list[ct] != nullptr) ct++;
    return ct;
}

// Characters of the text entries, plus one for every block.
static long entry_length(const char* name) {
    def_ent_t** list = find_def_ent_list(name);
    // Text entries "ab" and "cde" plus one block give 2 + 3 + 1 = 6. A name without entries gives
    // 0.
    long len = 0;
    if (list != nullptr)
        for (; *list != nullptr; list++)
            len += (*list)->de_type == VALTYP_TEXT ? static_cast<long>(strlen((*list)->de_val.dvu_text)) : 1;
    return len;
}

SCM zp_scm_count(SCM obj) { return scm_from_int(count_entries(zp_scm2zchars(obj, "zp object"))); }
SCM zp_scm_len(SCM obj) { return scm_from_long(entry_length(zp_scm2zchars(obj, "zp value"))); }

// A missing name gives 0, the same answer as an entry at index 0; zp_scm_exist_p tells the two
// apart.
SCM zp_scm_low_lim(SCM obj) {
    bool indexed;
    def_ent_t* de = find_def_ent(zp_scm2zchars(obj, "zp value"), &indexed);
    return scm_from_long(de != nullptr ? de->de_index : 0);
}

SCM zp_scm_high_lim(SCM obj) {
    bool indexed = false;
    def_ent_t* de = find_def_ent(zp_scm2zchars(obj, "zp value"), &indexed);
    if (de == nullptr) return scm_from_int(0);
    if (!indexed) de = def_last_twin(de);
    return scm_from_long(de->de_index);
}

// ---- values ----

// The text of a text entry named `obj`, or null (traced).
static const char* get_text(SCM obj) {
    if (!scm_is_string(obj)) {
        // A call without a name is traced at every level above TRACE_NOTHING, while a failed
        // lookup in get_def_text needs at least TRACE_EXPRESSIONS.
        if (OPT_VALUE_TRACE > TRACE_NOTHING)
            fprintf(trace_fp, "'get' invoked with no name in %s line %u\n", tpl_file_name(),
                    static_cast<unsigned>(cur_line()));
        return nullptr;
    }
    return get_def_text(zp_scm2zchars(obj, "vname"));
}

// Only the one entry that find_def_ent returns is examined: if it is a block, the result is null
// and its twins are not tried. The text belongs to the entry, so callers must not free it.
const char* get_def_text(const char* name) {
    bool indexed;
    def_ent_t* de = find_def_ent(name, &indexed);
    if (de != nullptr && de->de_type == VALTYP_TEXT) return de->de_val.dvu_text;
    if (OPT_VALUE_TRACE >= TRACE_EXPRESSIONS)
        fprintf(trace_fp, "'get' of `%s' found %s in %s line %d\n", name,
                de != nullptr ? "non text value" : "no value at all", tpl_file_name(), cur_line());
    return nullptr;
}

// The alternative replaces a missing or non-text value, not an empty one: an entry holding ""
// still yields "". An alternative that is not a string is ignored.
SCM zp_scm_get(SCM obj, SCM alt) {
    const char* text = get_text(obj);
    if (text != nullptr) return str_scm(text);
    return scm_is_string(alt) ? alt : str_scm("");
}

// The value made a C name: letters, digits and white space stay, other
// printable characters become underscores, anything else is an error.
static char* c_name_text(SCM obj) {
    const char* text = get_text(obj);
    // Each input byte produces exactly one output byte, so the text's own length is enough; a
    // missing value becomes an empty name. For example, "foo-bar 1" gives "foo_bar 1".
    char* res = scribble_get(text != nullptr ? strlen(text) : 0);
    char* d = res;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; p++) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (is_zp_char_map_char(ch, ZP_CLASS(CC_LETTER_OR_DIGIT) | ZP_CLASS(CC_WHITE_SPACE)))
            *d++ = static_cast<char>(ch);
        else if (ch >= '!' && ch <= '~')
            *d++ = '_';
        else
            zp_scm_raise("zp_scm_string_to_c_name_x", "cannot map unprintable chars to C name chars",
                         SCM_EOL);
    }
    *d = '\0';
    return res;
}

SCM zp_scm_get_c_name(SCM obj) { return str_scm(c_name_text(obj)); }

// Works on the scratch copy, so the definition keeps its case: "foo-bar" gives "FOO_BAR". Only a
// to z change, whatever the locale.
SCM zp_scm_get_up_name(SCM obj) {
    char* t = c_name_text(obj);
    for (char* p = t; *p != '\0'; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return str_scm(t);
}

SCM zp_scm_get_down_name(SCM obj) {
    char* t = c_name_text(obj);
    for (char* p = t; *p != '\0'; p++)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return str_scm(t);
}

// ---- searching values ----

namespace {
// Bundles a procedure and its two arguments for call2_body, which receives a single void pointer.
struct call2_t {
    SCM op, a, b;
};
}  // namespace

static SCM call2_body(void* p) {
    call2_t* c = static_cast<call2_t*>(p);
    return scm_call_2(c->op, c->a, c->b);
}

// op applied to two values; an error inside it is the interpreter's.
static SCM apply_op(SCM op, SCM a, SCM b) {
    call2_t c{op, a, b};
    return zp_guile_call(call2_body, &c);
}

// Declared ahead because it and search_block call each other, one level of the field path per
// round.
static SCM find_entry_value_in(SCM op, const char* name, SCM test);

// Search the field path `field` in the block `blk` as the current context.
static SCM search_block(SCM op, def_ent_t* blk, const char* field, SCM test) {
    // Copies the current context before it is changed and puts it back on return or when a C++
    // exception passes through, so a failing `op` cannot leave later lookups inside this block.
    struct ctx_t {
        def_ctx_t saved = curr_def_ctx;
        ~ctx_t() { curr_def_ctx = saved; }
    } ctx;
    curr_def_ctx.dcx_defent = blk->de_val.dvu_entry;
    // Links to the saved copy in this stack frame, so the new context must not outlive the call.
    curr_def_ctx.dcx_prev = &ctx.saved;
    return find_entry_value_in(op, field, test);
}

static SCM find_entry_value_in(SCM op, const char* name, SCM test) {
    ZP_TRACE(TRACE_EXPRESSIONS, " in \"%s\" -- ", name);

    // The head and, after the first ".", the field path inside it.
    size_t name_len = strlen(name);
    // Split in a copy, since the "." is overwritten and the caller's name must stay whole. "a.b.c"
    // gives head "a" and field "b.c", which the next level splits again.
    char* head = static_cast<char*>(scribble_get(name_len));
    memcpy(head, name, name_len + 1);
    char* field = strchr(head, '.');
    if (field != nullptr) *field++ = '\0';

    bool indexed = false;
    def_ent_t* de = find_def_ent(head, &indexed);
    // Stays #f when nothing is found or the kinds do not fit: a plain name that leads to a block,
    // or a field path that leads to a text.
    SCM res = SCM_BOOL_F;
    if (de != nullptr && field == nullptr && de->de_type == VALTYP_TEXT) {
        for (;;) {
            res = apply_op(op, str_scm(de->de_val.dvu_text), test);
            // An indexed name means that one entry, so its twins are not tried. Otherwise the
            // first result other than #f ends the search and is returned as `op` gave it.
            if (indexed || scm_is_true(res)) break;
            // Steps over twins that are not texts, because their de_val holds no string to pass to
            // `op`.
            do de = de->de_twin;
            while (de != nullptr && de->de_type != VALTYP_TEXT);
            if (de == nullptr) break;
        }
    } else if (de != nullptr && field != nullptr && de->de_type == VALTYP_BLOCK) {
        for (;;) {
            res = search_block(op, de, field, test);
            if (indexed || scm_is_true(res)) break;
            do de = de->de_twin;
            while (de != nullptr && de->de_type != VALTYP_BLOCK);
            if (de == nullptr) break;
        }
        // Returns past the trace below, since the nested searches have already traced their own
        // outcomes.
        return res;
    }
    ZP_TRACE(TRACE_EXPRESSIONS, "%s", scm_is_eq(res, SCM_BOOL_T) ? "SUCCESS\n" : "failed\n");
    return res;
}

// `op` is called with the entry's text first and `test` second. A bad `op` or name gives
// SCM_UNDEFINED instead of an error.
SCM zp_scm_match_value_p(SCM op, SCM obj, SCM test) {
    if (scm_is_false(scm_procedure_p(op)) || !scm_is_string(obj)) return SCM_UNDEFINED;
    if (OPT_VALUE_TRACE >= TRACE_EXPRESSIONS)
        fprintf(trace_fp, "searching for `%s'", zp_scm2zchars(test, "test val"));
    return find_entry_value_in(op, zp_scm2zchars(obj, "find name"), test);
}

// ---- the run ----

SCM zp_scm_base_name() { return str_scm(OPT_ARG(BASE_NAME)); }
SCM zp_scm_suffix() { return str_scm(curr_sfx); }
SCM zp_scm_def_file() { return str_scm(base_ctx != nullptr ? base_ctx->scx_fname : ""); }

SCM zp_scm_set_option(SCM opt) {
    optionLoadLine(&zephrinOptions, zp_scm2zchars(opt, "opt + arg"));
    return SCM_UNDEFINED;
}

// A file and line through a format of the vector formatter.
static SCM file_line(SCM fmt, const char* dflt, const char* file, long line) {
    const char* f = scm_is_string(fmt) ? zp_scm2zchars(fmt, "f/l fmt") : dflt;
    // The order is fixed for callers' formats: argument 1 is the file name without its directory,
    // argument 2 is the line.
    fv_arg_t args[2] = {fv_str(base_of(file)), fv_int(line)};
    char* res = nullptr;
    // A format that does not fit these arguments yields SCM_UNDEFINED here, whereas safePrintf
    // ends the run.
    if (fv_asprintfv(&res, f, args, 2) < 0 || res == nullptr) return SCM_UNDEFINED;
    SCM s = str_scm(res);
    free(res);
    return s;
}

SCM zp_scm_def_file_line(SCM obj, SCM fmt) {
    bool indexed;
    def_ent_t* de = find_def_ent(zp_scm2zchars(obj, "zp value"), &indexed);
    if (de == nullptr) return SCM_UNDEFINED;
    return file_line(fmt, "from %s line %d", def_file(de) != nullptr ? def_file(de) : "", de->de_line);
}

// The template position, `line_delta` lines on.
static SCM do_tpl_file_line(int line_delta, SCM fmt, const char* dflt) {
    return file_line(fmt, dflt, tpl_file_name(), cur_line() + line_delta);
}

SCM zp_scm_tpl_file_line(SCM fmt) { return do_tpl_file_line(0, fmt, "from %s line %d"); }
SCM zp_scm_tpl_file_next_line(SCM fmt) { return do_tpl_file_line(1, fmt, "# %2$d \"%1$s\""); }

SCM zp_scm_tpl_file(SCM full) {
    const char* name = tpl_fname != nullptr ? tpl_fname : "";
    // Only #t itself asks for the full path; other true values get the plain name, as does a
    // failed search.
    if (scm_is_bool(full) && scm_is_true(full)) {
        static const char* const sfx[] = {"tpl", nullptr};
        char path[ZP_PATH_MAX];
        if (find_file(name, path, sfx, nullptr) == 0) return str_scm(path);
    }
    return str_scm(name);
}

// ---- versions ----

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads up to four components, each shifting the earlier ones up 16 bits. "5.10.2" becomes
// 0x0005000A00020000. Reading stops at the first text that does not fit, so "5.10rc" equals
// "5.10".
ver_type_t str2int_ver(const char* text) {
    ver_type_t val = 0;
    int ct = 4;
    const char* p = text;
    bool skip_shift = false;
    while (ct > 0) {
        // After "pre" the field is already open, so the number that follows is added to it without
        // another shift.
        if (!skip_shift) {
            val <<= 16;
            while (*p != '\0' && strchr(" \t\n\v\f\r\b", *p) != nullptr) p++;
        }
        skip_shift = false;
        ct--;
        if (!is_digit(*p)) break;
        char* end;
        // Base 0 lets the prefix choose the radix: "010" reads as 8 and "0x10" as 16.
        unsigned long n = strtoul(p, &end, 0);
        // Keeps the low 16 bits so that a large component cannot spill into the one above it;
        // 65537 counts as 1.
        val += n & 0xFFFF;
        p = end;
        if (*p == '-') p++;
        if (*p == '.') {
            p++;
            if (!is_digit(*p)) break;
        } else if (strncmp(p, "pre", 3) == 0) {
            p += 3;
            // Equals a 16-bit shift minus 0x4000, which sorts a pre-release just below its
            // release. "5.10pre3" becomes 0x00050009C0030000, under 0x0005000A00000000 for "5.10".
            // The order holds for pre-release numbers below 16384.
            val = (val * 4 - 1) * 16384;
            if (ct <= 0) break;
            skip_shift = true;
        } else {
            break;
        }
    }
    val <<= 16 * ct;
    ZP_TRACE(TRACE_EXPRESSIONS, "0x%016llX <<== '%s'\n", static_cast<unsigned long long>(val), text);
    return val;
}

// Any procedure of two numbers works as `op`; it sees the packed values in the order given, so "<"
// asks whether v1 is older than v2.
SCM zp_scm_version_compare(SCM op, SCM v1, SCM v2) {
    ver_type_t a = str2int_ver(zp_scm2zchars(v1, "ver"));
    ver_type_t b = str2int_ver(zp_scm2zchars(v2, "ver"));
    return apply_op(op, scm_from_uint64(a), scm_from_uint64(b));
}
