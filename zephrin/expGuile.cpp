// The Scheme interpreter binding: evaluation of text at a template position,
// conversions, the procedure registry, the start-up library and the three
// numeric procedures max, min and sum.
#include "expGuile.h"

extern "C" {
#include <libguile/loader.h>
}

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zephrin.h"
#include "defFind.h"
#include "expState.h"
#include "expString.h"
#include "funcEval.h"
#include "zpBoot.h"
#include "zpProcs.h"

char* libguile_ver = nullptr;

// One marker thread: the heap of a run is small, and waking a marker per
// core on every collection costs more than the parallel marking gains.
// Set before the collector starts (the interpreter boots it in main); the
// collector's GC_MARKERS variable still has the last word.
static const bool gc_markers_set = [] {
    using set_fn_t = void (*)(unsigned);
    if (void* fn = dlsym(RTLD_DEFAULT, "GC_set_markers_count"))
        reinterpret_cast<set_fn_t>(fn)(1);
    return true;
}();

// ---- the C++ / Guile boundary ------------------------------------------------

static std::exception_ptr pending_exc;
static SCM zp_jump_key = SCM_BOOL_F;

bool zp_guard_run(void (*fn)(void*), void* data) {
    try {
        fn(data);
        return true;
    } catch (...) {
        pending_exc = std::current_exception();
        return false;
    }
}

void zp_throw_pending() {
    // A Scheme error travels as a real Guile error; anything else is carried
    // through Guile under our own key and re-raised by zp_guile_call.
    SCM key = zp_jump_key, args = SCM_EOL;
    try {
        std::rethrow_exception(pending_exc);
    } catch (const zp_scheme_error& e) {
        key = e.key;
        args = e.args;
        pending_exc = nullptr;
    } catch (...) {
    }
    scm_throw(key, args);
}

void zp_scm_raise(const char* proc, const char* fmt, SCM fmt_args) {
    throw zp_scheme_error{scm_from_utf8_symbol("misc-error"),
                          scm_list_4(proc != nullptr ? scm_from_utf8_string(proc) : SCM_BOOL_F,
                                     scm_from_utf8_string(fmt), fmt_args, SCM_BOOL_F)};
}

void zp_scm_wrong_type(const char* proc, int pos, SCM value) {
    throw zp_scheme_error{scm_from_utf8_symbol("wrong-type-arg"),
                          scm_list_4(scm_from_utf8_string(proc),
                                     scm_from_utf8_string("Wrong type argument in position ~A: ~S"),
                                     scm_list_2(scm_from_int(pos), value), scm_list_1(value))};
}

namespace {
struct call_t {
    SCM (*body)(void*);
    void* data;
    bool jumped;
    bool ended;  // the handler would have ended the run
    int status;
};
}  // namespace

static SCM call_body(void* p) {
    call_t* c = static_cast<call_t*>(p);
    return c->body(c->data);
}

void (*zp_scheme_exit_hook)(int status) = nullptr;

// Exit now, or leave it to the hook once Guile has returned.
static void end_run(call_t* c, int status) {
    if (zp_scheme_exit_hook == nullptr) exit(status);
    c->ended = true;
    c->status = status;
}

// A Scheme error: the before-error hook names the template position, the
// interpreter's report follows, and the run ends with a failure status.
static SCM call_handler(void* p, SCM key, SCM args) {
    call_t* c = static_cast<call_t*>(p);
    if (scm_is_eq(key, zp_jump_key)) {
        c->jumped = true;
        return SCM_UNSPECIFIED;
    }
    if (scm_is_eq(key, scm_from_utf8_symbol("quit"))) {
        int st = EXIT_SUCCESS;
        if (scm_is_pair(args)) {
            SCM a = SCM_CAR(args);
            if (scm_is_integer(a)) st = scm_to_int(a);
            else if (scm_is_false(a)) st = EXIT_FAILURE;
        }
        if (!zp_exiting) end_run(c, st);
        return SCM_UNSPECIFIED;
    }
    SCM hook = scm_c_private_lookup("guile", "before-error-hook");
    if (scm_is_true(hook)) {
        SCM h = scm_variable_ref(hook);
        if (scm_is_true(scm_hook_p(h)) && scm_is_false(scm_hook_empty_p(h)))
            scm_c_run_hook(h, SCM_EOL);
    }
    SCM port = scm_current_error_port();
    scm_print_exception(port, SCM_BOOL_F, key, args);
    scm_force_output(port);
    if (!zp_exiting) end_run(c, EXIT_FAILURE);
    return SCM_UNSPECIFIED;
}

// Every call into Guile may run Scheme code that changes bindings or the
// current module: it counts a generation, and while one runs the call trees
// are checked afresh each time (see tree_usable).
static unsigned long scheme_generation = 1;
static int scheme_depth = 0;

SCM zp_guile_call(SCM (*body)(void*), void* data) {
    zp_need_guile();
    scheme_generation++;
    struct depth_t {
        depth_t() { scheme_depth++; }
        ~depth_t() { scheme_depth--; }
    } depth;
    call_t c{body, data, false, false, 0};
    SCM r = scm_c_catch(SCM_BOOL_T, call_body, &c, call_handler, &c, nullptr, nullptr);
    if (c.ended) zp_scheme_exit_hook(c.status);
    if (c.jumped && pending_exc) {
        std::exception_ptr e = pending_exc;
        pending_exc = nullptr;
        std::rethrow_exception(e);
    }
    return r;
}

// ---- evaluation ------------------------------------------------------------------

static char* remembered_file = nullptr;
static SCM remembered_file_scm = SCM_BOOL_F;

namespace {
struct eval_t {
    const char* text;
    const char* file;
    int line;
    SCM* forms;     // when not null: every form read is also collected here,
    SCM* pristine;  // and a deep copy of it, made before it is evaluated;
    bool pure;      // and whether each was a call tree right before it ran
};
}  // namespace

static SCM deep_copy(SCM x);
static bool is_call_tree(SCM form);

static SCM eval_body(void* p) {
    eval_t* e = static_cast<eval_t*>(p);
    flush_pending_result();  // Scheme code may read the output or write beside it
    SCM port = scm_open_input_string(scm_from_latin1_string(e->text));
    if (remembered_file == nullptr || strcmp(remembered_file, e->file) != 0) {
        free(remembered_file);
        remembered_file = fw_strdup(e->file);
        if (scm_is_true(remembered_file_scm)) scm_gc_unprotect_object(remembered_file_scm);
        remembered_file_scm = scm_gc_protect_object(scm_from_latin1_string(remembered_file));
    }
    scm_set_port_filename_x(port, remembered_file_scm);
    scm_set_port_line_x(port, scm_from_int(e->line));
    scm_set_port_column_x(port, SCM_INUM0);

    SCM res = SCM_UNSPECIFIED;
    for (;;) {
        SCM form = scm_read(port);
        if (SCM_EOF_OBJECT_P(form)) break;
        if (e->forms != nullptr) {
            *e->forms = scm_cons(form, *e->forms);
            *e->pristine = scm_cons(deep_copy(form), *e->pristine);
            e->pure = e->pure && is_call_tree(form);
        }
        res = scm_primitive_eval_x(form);
    }
    return res;
}

// ---- evaluation of template texts that run again and again ----------------
//
// A macro's Scheme text reads to the same forms every time, as long as
// nothing that steers the reader has changed; so the forms of a template
// text are kept after its first run and evaluated again, one after the
// other, instead of reading the text anew.  A text made only of calls of
// zephrin's own side-effect-free procedures (`get', `exist?', `c-string' ...)
// on literal arguments is turned into a call tree run straight from C.
//
// The forms are used again only when re-reading could not give anything
// else and evaluating them cannot tell:
//  - the text holds no reader directive (`#!'), names none of the procedures
//    that change the reader's options, and uses `#' only for the standard
//    literals (`#t', `#f', `#\', `#(', `#:', `#;', `#|'); with read-hash
//    extensions installed, texts with `#' are always read;
//  - the reader options have not changed since (every change through
//    read-options-interface, the one door to them, counts a generation);
//  - the literals in the forms are still equal to what the reader made (a
//    text may have changed one of them in place); else the text is read.
// The call tree is used only while the current module and the bindings of
// its procedure names are the ones it was built with.

namespace {

// A zephrin procedure without side effects on the interpreter or the
// outputs: it reads the definitions or loop state and builds new values; it
// neither keeps nor changes its arguments (`get' may return its alternate).
// The text form of such a procedure, for one string argument given as C
// text: the string it yields, as C text valid until the next macro, made
// without Scheme strings (or, with *res left null, an immediate value in
// *imm); false when the text form does not apply (the procedure is then
// called on a Scheme string).
using text_fn_t = bool (*)(const char* arg, const char** res, SCM* imm);

struct pure_proc_t {
    const char* name;
    SCM (*call)(const SCM* args);
    int req, opt;
    SCM proc;  // the registered procedure
    text_fn_t text;
};

bool text_get(const char* arg, const char** res, SCM*) {
    const char* t = get_def_text(arg);
    *res = t != nullptr ? t : "";
    return true;
}

bool text_c_string(const char* arg, const char** res, SCM*) {
    *res = c_string_text(arg);
    return true;
}

bool text_exist(const char* arg, const char**, SCM* imm) {
    bool indexed;
    *imm = scm_from_bool(find_def_ent(arg, &indexed) != nullptr);
    return true;
}

// ASCII only: the interpreter's case rules agree with a to z there.
bool text_upcase(const char* arg, const char** res, SCM*) {
    size_t n = strlen(arg);
    char* t = scribble_get(n);  // left unused (until the next macro) when it does not apply
    for (size_t i = 0; i <= n; i++) {
        char c = arg[i];
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        t[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    *res = t;
    return true;
}

template <typename T> struct zp_direct_impl;
template <typename... A> struct zp_direct_impl<SCM (*)(A...)> {
    template <SCM (*F)(A...), size_t... I> static SCM call_idx(const SCM* a, std::index_sequence<I...>) {
        return F(a[I]...);
    }
    template <SCM (*F)(A...)> static SCM call(const SCM* a) {
        return call_idx<F>(a, std::index_sequence_for<A...>{});
    }
};
#define ZP_DIRECT(n, f) {n, &zp_direct_impl<decltype(&f)>::template call<&f>, 0, 0, SCM_BOOL_F, nullptr}
#define ZP_DIRECT_TEXT(n, f, t) {n, &zp_direct_impl<decltype(&f)>::template call<&f>, 0, 0, SCM_BOOL_F, t}

pure_proc_t pure_procs[] = {
    ZP_DIRECT_TEXT("get", zp_scm_get, text_get),
    ZP_DIRECT_TEXT("exist?", zp_scm_exist_p, text_exist),
    ZP_DIRECT("count", zp_scm_count),
    ZP_DIRECT("len", zp_scm_len),
    ZP_DIRECT("low-lim", zp_scm_low_lim),
    ZP_DIRECT("high-lim", zp_scm_high_lim),
    ZP_DIRECT("get-c-name", zp_scm_get_c_name),
    ZP_DIRECT("get-up-name", zp_scm_get_up_name),
    ZP_DIRECT("get-down-name", zp_scm_get_down_name),
    ZP_DIRECT_TEXT("c-string", zp_scm_c_string, text_c_string),
    ZP_DIRECT("kr-string", zp_scm_kr_string),
    ZP_DIRECT_TEXT("string-upcase", zp_scm_string_upcase, text_upcase),
    ZP_DIRECT("string-downcase", zp_scm_string_downcase),
    ZP_DIRECT("string-capitalize", zp_scm_string_capitalize),
    ZP_DIRECT("suffix", zp_scm_suffix),
    ZP_DIRECT("base-name", zp_scm_base_name),
    ZP_DIRECT("first-for?", zp_scm_first_for_p),
    ZP_DIRECT("last-for?", zp_scm_last_for_p),
    ZP_DIRECT("found-for?", zp_scm_found_for_p),
    ZP_DIRECT("for-index", zp_scm_for_index),
};
#undef ZP_DIRECT
#undef ZP_DIRECT_TEXT

constexpr int DIRECT_MAX_ARGS = 4;

// One node of a call tree, in post order: a literal (pushed), a call of the
// procedure on the `nargs` values pushed last, or (nargs -1) the end of a
// form, whose value is popped.
struct dnode_t {
    SCM lit;                  // the literal, or the procedure's symbol
    SCM var;                  // the procedure's variable (calls only)
    const pure_proc_t* proc;  // null for a literal or an end
    int nargs;
    int lit_text = -1;        // a string literal's C text in lit_texts, if it has one
};

enum cache_kind_t { CK_NEW, CK_FORMS, CK_DIRECT };

struct cache_ent_t {
    std::string text;
    std::string file;
    int line = 0;
    cache_kind_t kind = CK_NEW;
    bool has_hash = false;  // the text uses `#'
    bool busy = false;      // being evaluated: a nested run of it reads afresh
    unsigned read_gen = 0;
    SCM forms = SCM_EOL;     // in order; protected
    SCM pristine = SCM_EOL;  // a deep copy of the forms; protected
    SCM module = SCM_BOOL_F;
    std::vector<dnode_t> tree;  // one tree per form, in order
    std::vector<SCM> literals;  // the string literals of the tree
    std::vector<std::string> lit_texts;
    mutable unsigned long checked_gen = 0;  // scheme_generation when the tree was last found usable
};

}  // namespace

static bool registry_arity(pure_proc_t& pp);

static unsigned read_generation = 0;  // counts reader-option changes
static SCM read_opts_orig = SCM_BOOL_F;
static SCM read_hash_fluid = SCM_BOOL_F;
static std::unordered_map<const char*, cache_ent_t*> eval_cache;
// Bounds the memory of texts seen once (a text pool reused by INCLUDEs).
constexpr size_t EVAL_CACHE_MAX = 8192;

// The reader asks for its options on every read: only a call with
// arguments (a change, or a query of the option table) counts.
static SCM zp_read_options_counted(SCM args) {
    if (!scm_is_null(args)) read_generation++;
    return scm_apply_0(read_opts_orig, args);
}

// Install the counting door to the reader options; called once at start-up.
static void watch_reader() {
    if (scm_is_true(read_opts_orig)) return;  // installed already
    SCM guile = scm_c_resolve_module("guile");
    SCM var = scm_module_variable(guile, scm_from_utf8_symbol("read-options-interface"));
    if (scm_is_true(var) && scm_is_true(scm_variable_bound_p(var))) {
        read_opts_orig = scm_gc_protect_object(scm_variable_ref(var));
        SCM wrapper = scm_c_make_gsubr("read-options-interface", 0, 0, 1,
                                       reinterpret_cast<scm_t_subr>(zp_read_options_counted));
        scm_variable_set_x(var, wrapper);
    }
    SCM hv = scm_module_variable(guile, scm_from_utf8_symbol("%read-hash-procedures"));
    if (scm_is_true(hv) && scm_is_true(scm_variable_bound_p(hv)))
        read_hash_fluid = scm_gc_protect_object(scm_variable_ref(hv));
    for (pure_proc_t& pp : pure_procs) {
        SCM v = scm_module_variable(scm_current_module(), scm_from_utf8_symbol(pp.name));
        if (scm_is_true(v) && scm_is_true(scm_variable_bound_p(v)) && registry_arity(pp))
            pp.proc = scm_gc_protect_object(scm_variable_ref(v));
    }
}

static bool hash_extensions_installed() {
    if (scm_is_false(read_hash_fluid)) return true;
    if (!scm_is_true(scm_fluid_p(read_hash_fluid))) return true;
    return !scm_is_null(scm_fluid_ref(read_hash_fluid));
}

// Whether the forms of `text` may be kept at all (see above); sets has_hash.
static bool text_cacheable(const char* text, bool* has_hash) {
    static const char* const reader_words[] = {"read-enable", "read-disable", "read-set!",
                                               "read-options", "read-hash-extend"};
    if (read_opts_orig == SCM_BOOL_F) return false;
    for (const char* w : reader_words)
        if (strstr(text, w) != nullptr) return false;
    *has_hash = false;
    for (const char* p = strchr(text, '#'); p != nullptr; p = strchr(p + 1, '#')) {
        *has_hash = true;
        if (strchr("tf\\(:;|", p[1]) == nullptr || p[1] == '\0') return false;
    }
    return true;
}

// A copy of a datum that shares nothing the text could change in place.
static SCM deep_copy(SCM x) {
    if (scm_is_pair(x)) return scm_cons(deep_copy(SCM_CAR(x)), deep_copy(SCM_CDR(x)));
    if (scm_is_string(x)) return scm_string_copy(x);
    if (scm_is_vector(x)) {
        size_t n = scm_c_vector_length(x);
        SCM v = scm_c_make_vector(n, SCM_BOOL_F);
        for (size_t i = 0; i < n; i++) scm_c_vector_set_x(v, i, deep_copy(scm_c_vector_ref(x, i)));
        return v;
    }
    if (scm_is_bytevector(x)) return scm_bytevector_copy(x);
    return x;
}

static const pure_proc_t* pure_proc_of(SCM value) {
    for (const pure_proc_t& pp : pure_procs)
        if (scm_is_eq(pp.proc, value) && scm_is_true(pp.proc)) return &pp;
    return nullptr;
}

// Append the call tree of `form` to ent's tree (with no entry, only see
// whether it is one); false when it is not one.
static bool build_tree(SCM form, SCM module, cache_ent_t* ent, int depth) {
    if (depth > 8) return false;
    if (scm_is_string(form)) {
        if (ent == nullptr) return true;
        ent->tree.push_back({form, SCM_BOOL_F, nullptr, 0});
        ent->literals.push_back(form);
        // Its C text, when every character is a byte (an escape sequence
        // makes the conversion longer otherwise).
        size_t n = 0;
        char* b = scm_to_stringn(form, &n, "ISO-8859-1", SCM_FAILED_CONVERSION_ESCAPE_SEQUENCE);
        if (n == scm_c_string_length(form) && memchr(b, '\0', n) == nullptr) {
            ent->tree.back().lit_text = static_cast<int>(ent->lit_texts.size());
            ent->lit_texts.emplace_back(b, n);
        }
        free(b);
        return true;
    }
    if (SCM_I_INUMP(form) || scm_is_bool(form) || SCM_CHARP(form) || scm_is_keyword(form)) {
        if (ent != nullptr) ent->tree.push_back({form, SCM_BOOL_F, nullptr, 0});
        return true;
    }
    if (!scm_is_pair(form) || !scm_is_symbol(SCM_CAR(form))) return false;
    SCM sym = SCM_CAR(form);
    SCM var = scm_module_variable(module, sym);
    if (scm_is_false(var) || scm_is_false(scm_variable_bound_p(var))) return false;
    const pure_proc_t* pp = pure_proc_of(scm_variable_ref(var));
    if (pp == nullptr) return false;
    long nargs = scm_ilength(SCM_CDR(form));
    if (nargs < pp->req || nargs > pp->req + pp->opt || nargs > DIRECT_MAX_ARGS) return false;
    for (SCM a = SCM_CDR(form); scm_is_pair(a); a = SCM_CDR(a))
        if (!build_tree(SCM_CAR(a), module, ent, depth + 1)) return false;
    if (ent != nullptr) ent->tree.push_back({sym, var, pp, static_cast<int>(nargs)});
    return true;
}

static bool is_call_tree(SCM form) { return build_tree(form, scm_current_module(), nullptr, 0); }

// Whether evaluating the kept forms still means what reading would.
static bool forms_usable(const cache_ent_t* ent) {
    if (ent->read_gen != read_generation) return false;
    if (ent->has_hash && hash_extensions_installed()) return false;
    return true;
}

static bool tree_usable(const cache_ent_t* ent) {
    // No Scheme code ran since the last check: nothing can have changed.
    if (scheme_depth == 0 && ent->checked_gen == scheme_generation) return true;
    if (!scm_is_eq(ent->module, scm_current_module())) return false;
    for (const dnode_t& n : ent->tree) {
        if (n.proc == nullptr) continue;  // literals and ends
        SCM var = scm_module_variable(ent->module, n.lit);
        if (!scm_is_eq(var, n.var) || scm_is_false(scm_variable_bound_p(var)) ||
            !scm_is_eq(scm_variable_ref(var), n.proc->proc))
            return false;
    }
    ent->checked_gen = scheme_depth == 0 ? scheme_generation : 0;
    return true;
}

static SCM throw_body(void* p) {
    zp_scheme_error* e = static_cast<zp_scheme_error*>(p);
    scm_throw(e->key, e->args);
    return SCM_UNSPECIFIED;
}

// Run the call trees.  A value is a Scheme value or, from a text form or a
// literal, C text standing for the Scheme string of those characters; it
// becomes a fresh Scheme string where one is needed.  A Scheme error from a
// procedure is raised in the interpreter, where the reporting catch of an
// evaluation handles it.  With `disp', the display text of a string result
// is stored there (and the Scheme value is not made).
namespace {
struct dval_t {
    SCM scm;
    const char* txt;  // when not null, the value as C text
    bool has_scm;
    bool lit;  // txt is a literal's, kept by the cache
};
}  // namespace

static SCM dval_scm(dval_t& v) {
    if (!v.has_scm) {
        v.scm = scm_from_latin1_string(v.txt);
        v.has_scm = true;
    }
    return v.scm;
}

static SCM run_tree(const cache_ent_t* ent, const char** disp) {
    dval_t stack[DIRECT_MAX_ARGS * 9 + 2];
    size_t sp = 0;
    dval_t res{SCM_UNSPECIFIED, nullptr, true, false};
    try {
        for (const dnode_t& n : ent->tree) {
            if (n.nargs < 0) {
                res = stack[--sp];
                continue;
            }
            if (n.proc == nullptr) {
                const char* t = n.lit_text >= 0 ? ent->lit_texts[static_cast<size_t>(n.lit_text)].c_str() : nullptr;
                stack[sp++] = dval_t{n.lit, t, true, true};
                continue;
            }
            sp -= static_cast<size_t>(n.nargs);
            const char* t = nullptr;
            SCM imm = SCM_BOOL_F;
            if (n.nargs == 1 && n.proc->text != nullptr && stack[sp].txt != nullptr &&
                n.proc->text(stack[sp].txt, &t, &imm)) {
                stack[sp++] = t != nullptr ? dval_t{SCM_BOOL_F, t, false, false} : dval_t{imm, nullptr, true, false};
                continue;
            }
            SCM args[DIRECT_MAX_ARGS];
            for (int i = 0; i < DIRECT_MAX_ARGS; i++)
                args[i] = i < n.nargs ? dval_scm(stack[sp + static_cast<size_t>(i)]) : SCM_UNDEFINED;
            stack[sp++] = dval_t{n.proc->call(args), nullptr, true, false};
        }
    } catch (zp_scheme_error& e) {
        flush_pending_result();
        zp_scheme_error err = e;
        zp_guile_call(throw_body, &err);
        return SCM_UNSPECIFIED;
    }
    if (disp != nullptr && res.txt != nullptr) {
        // A text form's result lasts until the next macro; a literal's text
        // belongs to the cache.
        if (res.lit) {
            size_t n = strlen(res.txt);
            char* t = scribble_get(n);
            memcpy(t, res.txt, n + 1);
            *disp = t;
        } else {
            *disp = res.txt;
        }
        return SCM_UNSPECIFIED;
    }
    if (!res.has_scm) return dval_scm(res);
    // A literal handed back is a fresh string, as a fresh reading makes.
    for (SCM lit : ent->literals)
        if (scm_is_eq(lit, res.scm)) return scm_string_copy(res.scm);
    return res.scm;
}

namespace {
struct forms_run_t {
    SCM forms;
};
}  // namespace

static SCM forms_body(void* p) {
    flush_pending_result();  // Scheme code may read the output or write beside it
    SCM res = SCM_UNSPECIFIED;
    for (SCM f = static_cast<forms_run_t*>(p)->forms; scm_is_pair(f); f = SCM_CDR(f))
        res = scm_primitive_eval_x(SCM_CAR(f));
    return res;
}

static void cache_drop(cache_ent_t* ent) {
    if (ent->kind != CK_NEW) {
        scm_gc_unprotect_object(ent->forms);
        scm_gc_unprotect_object(ent->pristine);
    }
    delete ent;
}

// The first run of a cacheable text: read and evaluate form after form as
// always, keeping the forms when nothing steered the reader meanwhile.
static SCM first_run(cache_ent_t* ent, eval_t* e) {
    SCM forms = SCM_EOL, pristine = SCM_EOL;
    e->forms = &forms;
    e->pristine = &pristine;
    e->pure = true;
    unsigned gen = read_generation;
    SCM res = zp_guile_call(eval_body, e);
    if (gen != read_generation || ent->read_gen != gen) return res;
    ent->forms = scm_gc_protect_object(scm_reverse_x(forms, SCM_EOL));
    pristine = scm_reverse_x(pristine, SCM_EOL);
    ent->module = scm_current_module();
    ent->kind = CK_FORMS;
    ent->pristine = scm_gc_protect_object(pristine);
    // A call tree only when each form was one right before it ran: then no
    // procedure but the side-effect-free ones ever saw its literals, and
    // none of them keeps or changes an argument.
    bool direct = e->pure;
    for (SCM f = ent->forms; direct && scm_is_pair(f); f = SCM_CDR(f)) {
        direct = build_tree(SCM_CAR(f), ent->module, ent, 0);
        ent->tree.push_back({SCM_BOOL_F, SCM_BOOL_F, nullptr, -1});
    }
    if (direct && !ent->tree.empty()) {
        ent->kind = CK_DIRECT;
        // A literal handed back is a fresh string, as a fresh reading makes.
        for (SCM lit : ent->literals)
            if (scm_is_eq(lit, res)) return scm_string_copy(res);
    } else {
        ent->tree.clear();
        ent->literals.clear();
        ent->lit_texts.clear();
    }
    return res;
}

static int cached_depth = 0;  // cached evaluations running (entries in use)

namespace {
struct busy_t {
    cache_ent_t* ent;
    explicit busy_t(cache_ent_t* e) : ent(e) {
        ent->busy = true;
        cached_depth++;
    }
    ~busy_t() {
        ent->busy = false;
        cached_depth--;
    }
};
}  // namespace

// Evaluate a template text through the cache.  With `disp', a call tree
// may store the display text of its string result there instead of making
// the string.
static SCM cached_eval(const char* text, eval_t* e, const char** disp) {
    auto it = eval_cache.find(text);
    cache_ent_t* ent = it != eval_cache.end() ? it->second : nullptr;
    if (ent != nullptr && ent->busy) return zp_guile_call(eval_body, e);
    if (ent != nullptr && (ent->line != e->line || strcmp(ent->text.c_str(), text) != 0 ||
                           strcmp(ent->file.c_str(), e->file) != 0)) {
        cache_drop(ent);
        eval_cache.erase(it);
        ent = nullptr;
    }
    if (ent == nullptr) {
        bool has_hash = false;
        if (!text_cacheable(text, &has_hash)) return zp_guile_call(eval_body, e);
        if (eval_cache.size() >= EVAL_CACHE_MAX) {
            if (cached_depth > 0) return zp_guile_call(eval_body, e);
            for (auto& kv : eval_cache) cache_drop(kv.second);
            eval_cache.clear();
        }
        ent = new cache_ent_t;
        ent->text = text;
        ent->file = e->file;
        ent->line = e->line;
        ent->has_hash = has_hash;
        ent->read_gen = read_generation;
        eval_cache[text] = ent;
        busy_t b(ent);
        return first_run(ent, e);
    }
    if (ent->kind == CK_NEW || !forms_usable(ent)) {
        // Read again; what it reads to from now on is kept anew.
        cache_drop(ent);
        eval_cache.erase(text);
        return cached_eval(text, e, disp);
    }
    if (ent->kind == CK_DIRECT) {
        if (tree_usable(ent)) {
            busy_t b(ent);
            return run_tree(ent, disp);
        }
        // A binding or a literal changed: read afresh.
        cache_drop(ent);
        eval_cache.erase(text);
        return cached_eval(text, e, disp);
    }
    if (scm_is_false(scm_equal_p(ent->forms, ent->pristine))) {
        cache_drop(ent);
        eval_cache.erase(text);
        return cached_eval(text, e, disp);
    }
    forms_run_t fr{ent->forms};
    busy_t b(ent);
    return zp_guile_call(forms_body, &fr);
}

SCM zp_scm_c_eval_string_from_file_line(const char* text, const char* file_name, int line) {
    zp_need_guile();
    if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
        fprintf(trace_fp, "eval from file %s line %d:\n%s\n", file_name, line, text);
    eval_t e{text, file_name != nullptr ? file_name : "", line, nullptr, nullptr, false};
    return zp_guile_call(eval_body, &e);
}

// Whether `text` lies in the text pool of the current template: the texts
// that are evaluated again and again.
static bool in_template_pool(const char* text) {
    const char* base = reinterpret_cast<const char*>(current_tpl);
    return current_tpl != nullptr && text >= base && text < base + current_tpl->td_size;
}

// The value of `text' at the current template position; with `disp', the
// display text of a string result may be stored there instead.
static SCM eval_at_macro(const char* text, const char** disp) {
    zp_need_guile();
    const char* saved = last_scm_cmd;
    last_scm_cmd = text;
    const char* file = (current_tpl != nullptr && current_tpl->td_file != nullptr) ? current_tpl->td_file : "";
    int line = cur_macro != nullptr ? cur_macro->md_line : 0;
    SCM res;
    if (in_template_pool(text)) {
        if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
            fprintf(trace_fp, "eval from file %s line %d:\n%s\n", file, line, text);
        eval_t e{text, file, line, nullptr, nullptr, false};
        res = cached_eval(text, &e, disp);
    } else {
        res = zp_scm_c_eval_string_from_file_line(text, file, line);
    }
    last_scm_cmd = saved;
    return res;
}

SCM zp_eval(const char* text) { return eval_at_macro(text, nullptr); }

const char* zp_eval_display(const char* text) {
    const char* disp = nullptr;
    SCM res = eval_at_macro(text, &disp);
    return disp != nullptr ? disp : scm2display(res);
}

// ---- conversions -----------------------------------------------------------------

char* zp_scm2zchars(SCM value, const char* label) {
    static char empty[1] = "";
    if (!scm_is_string(value)) {
        char* msg = aprf("ERROR: %s is not a string\n", label);
        zp_abend_at(msg);
    }
    size_t len = scm_c_string_length(value);
    if (len == 0) return empty;
    char* buf = scribble_get(len);
    // Characters beyond the byte range are written as '?'.
    // To Latin-1, a character beyond it becomes an escape sequence of
    // several bytes: one byte per character means none was met.  Otherwise
    // the text is converted again character by character.
    size_t n = 0;
    char* bytes = scm_to_stringn(value, &n, "ISO-8859-1", SCM_FAILED_CONVERSION_ESCAPE_SEQUENCE);
    bool exact = n == len;
    if (exact) memcpy(buf, bytes, n);
    free(bytes);
    if (!exact) {
        scm_t_wchar* chars = scm_to_utf32_stringn(value, &n);
        for (size_t i = 0; i < n && i < len; i++)
            buf[i] = chars[i] < 256 ? static_cast<char>(chars[i]) : '?';
        free(chars);
    }
    if (n != len) {
        char* msg = aprf("scm_string_length returned wrong value: %d != %d\n",
                         static_cast<int>(n), static_cast<int>(len));
        zp_abend_at(msg);
    }
    buf[n] = '\0';
    return buf;
}

teGuileType zp_scm_type_e(SCM v) {
    if (scm_is_bool(v)) return GH_TYPE_BOOLEAN;
    if (scm_is_symbol(v)) return GH_TYPE_SYMBOL;
    if (scm_is_string(v)) return GH_TYPE_STRING;
    if (scm_is_true(scm_procedure_p(v))) return GH_TYPE_PROCEDURE;
    if (SCM_CHARP(v)) return GH_TYPE_CHAR;
    if (scm_is_vector(v)) return GH_TYPE_VECTOR;
    if (scm_is_pair(v)) return GH_TYPE_PAIR;
    if (scm_is_number(v)) return GH_TYPE_NUMBER;
    if (scm_is_null(v)) return GH_TYPE_LIST;
    return GH_TYPE_UNDEFINED;
}

// ---- registry --------------------------------------------------------------------

#define ZP_PROC(n, f, r, o, s) {n, r, o, s, reinterpret_cast<scm_t_subr>(ZP_GUARDED(f))},
static const zp_proc_row_t zp_proc_table[] = {
#include "zpProcs.def"
};
#undef ZP_PROC

// The argument counts of a registered procedure; false when it takes a
// rest list or is not registered.
static bool registry_arity(pure_proc_t& pp) {
    for (const zp_proc_row_t& row : zp_proc_table)
        if (strcmp(row.name, pp.name) == 0) {
            pp.req = row.req;
            pp.opt = row.opt;
            return row.rest == 0;
        }
    return false;
}

void zp_init() {
    zp_jump_key = scm_gc_protect_object(scm_from_utf8_symbol("zephrin-jump"));
    for (const zp_proc_row_t& row : zp_proc_table)
        scm_c_define_gsubr(row.name, row.req, row.opt, row.rest, row.fn);
}

// ---- start-up ----------------------------------------------------------------------

// The start-up library (startup.scm), as text and compiled, embedded by the
// build (startup_lib.cpp).
extern const char zp_startup_text[];
extern const unsigned char zp_startup_go[];
extern const size_t zp_startup_go_len;

// A macro does not survive separate compilation with its hygiene intact, so
// `defined-as` is defined from text.
static const char zp_startup_macros[] = R"SCM(
(define-syntax defined-as
  (syntax-rules ()
    ((_ predicate symbol) (and (defined? 'symbol) (predicate symbol)))))
)SCM";

// Reader positions, the before-error hook, and (ice-9 stack-catch), which is
// loaded on first use to keep start-up short.
static const char zp_debug_text[] =
    "(read-enable 'positions)\n"
    "(if (defined? 'error-source-line) (add-hook! before-error-hook error-source-line))\n"
    "(module-autoload! (current-module) '(ice-9 stack-catch) '(stack-catch))";

static SCM run_compiled_startup(void*) {
    SCM bv = scm_pointer_to_bytevector(
        scm_from_pointer(const_cast<unsigned char*>(zp_startup_go), nullptr),
        scm_from_size_t(zp_startup_go_len), SCM_INUM0, SCM_UNDEFINED);
    return scm_call_0(scm_load_thunk_from_memory(bv));
}

static SCM compiled_startup_failed(void* failed, SCM, SCM) {
    *static_cast<bool*>(failed) = true;
    return SCM_BOOL_F;
}

// The compiled library when the build made one the running interpreter
// accepts, else the text.
static SCM load_startup_library() {
    if (zp_startup_go_len > 0) {
        bool failed = false;
        SCM v = scm_c_catch(SCM_BOOL_T, run_compiled_startup, nullptr, compiled_startup_failed,
                            &failed, nullptr, nullptr);
        if (!failed) return v;
    }
    return zp_scm_c_eval_string_from_file_line(zp_startup_text, "zephrin-startup.scm", 1);
}

void init_scm() {
    // Strings cross between C and Scheme byte for byte.
    SCM latin1 = scm_from_utf8_string("ISO-8859-1");
    scm_set_port_encoding_x(scm_current_output_port(), latin1);
    scm_set_port_encoding_x(scm_current_error_port(), latin1);

    last_scm_cmd = zp_startup_text;
    SCM ver = load_startup_library();
    last_scm_cmd = zp_startup_macros;
    zp_scm_c_eval_string_from_file_line(zp_startup_macros, "zephrin-startup.scm", 0);
    last_scm_cmd = nullptr;

    libguile_ver = fw_strdup(scm_is_string(ver) ? zp_scm2zchars(ver, "version") : "");
    unsigned maj = 0, min = 0, mic = 0;
    int ct = sscanf(libguile_ver, "%u.%u.%u", &maj, &min, &mic);
    if (ct < 2) zp_abend_fmt("Could not decipher Guile version: %s\n", libguile_ver);
    if (maj * 100 + min != SCM_MAJOR_VERSION * 100 + SCM_MINOR_VERSION) {
        char built[16];
        snprintf(built, sizeof built, "%d%02d%03d", SCM_MAJOR_VERSION, SCM_MINOR_VERSION,
                 SCM_MICRO_VERSION);
        zp_abend_fmt("Compiled Guile version does not match: %s vs %s\n", libguile_ver, built);
    }

    last_scm_cmd = zp_debug_text;
    zp_scm_c_eval_string_from_file_line(zp_debug_text, "zephrin-startup.scm", 0);
    last_scm_cmd = nullptr;
    watch_reader();
}

// ---- max, min, sum -------------------------------------------------------------

// A number as a 32-bit integer, or the interpreter's conversion error.
static int32_t num_to_i32(const char* proc, SCM v) {
    if (!scm_is_signed_integer(v, INT32_MIN, INT32_MAX)) zp_scm_wrong_type(proc, 1, v);
    return scm_to_int32(v);
}

static long str_to_long(SCM v) {
    return strtol(zp_scm2zchars(v, "number-in-string"), nullptr, 0);
}

static SCM max_or_min(SCM list, bool want_max, const char* proc) {
    if (scm_ilength(list) < 1) return SCM_UNDEFINED;
    long run = want_max ? INT32_MIN : INT32_MAX;
    for (; scm_is_pair(list); list = SCM_CDR(list)) {
        SCM v = SCM_CAR(list);
        long val;
        if (scm_is_bool(v))
            val = scm_is_true(v) ? 1 : 0;
        else if (SCM_CHARP(v))
            val = SCM_CHAR(v);
        else if (scm_is_number(v))
            val = num_to_i32(proc, v);
        else if (scm_is_string(v))
            val = str_to_long(v);
        else
            continue;
        if (want_max ? val > run : val < run) run = val;
    }
    return scm_from_long(run);
}

SCM zp_scm_max(SCM list) { return max_or_min(list, true, "max"); }
SCM zp_scm_min(SCM list) { return max_or_min(list, false, "min"); }

SCM zp_scm_sum(SCM list) {
    uint32_t sum = 0;  // wraps like the 32-bit accumulator it models
    for (; scm_is_pair(list); list = SCM_CDR(list)) {
        SCM v = SCM_CAR(list);
        if (SCM_CHARP(v))
            sum += SCM_CHAR(v) & 0xFF;
        else if (scm_is_number(v))
            sum += static_cast<uint32_t>(num_to_i32("sum", v));
        else if (scm_is_string(v))
            sum += static_cast<uint32_t>(str_to_long(v));
        else
            return SCM_UNDEFINED;
    }
    return scm_from_int32(static_cast<int32_t>(sum));
}
