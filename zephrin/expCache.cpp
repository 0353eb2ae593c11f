// The kept forms of template texts: a macro's Scheme text that runs again
// and again is read once, and a text made only of calls of side-effect-free
// procedures on literals becomes a call tree run straight from C.
#include "expCache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zephrin.h"
#include "defFind.h"
#include "expGuile.h"
#include "expState.h"
#include "expString.h"
#include "funcEval.h"
#include "zpBoot.h"
#include "zpProcs.h"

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
    SCM proc;  // the registered procedure, once looked up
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
// The rows of zpProcs.def marked ZP_PURE.
#define ZP_PROC(n, f, r, o, s)
#define ZP_PURE(n, f, r, o, s, t) {n, &zp_direct_impl<decltype(&f)>::template call<&f>, r, o, SCM_BOOL_F, t},
pure_proc_t pure_procs[] = {
#include "zpProcs.def"
};
#undef ZP_PURE
#define ZP_PURE(n, f, r, o, s, t) static_assert((s) == 0, "a call-tree procedure takes no rest list: " n);
#include "zpProcs.def"
#undef ZP_PURE
#undef ZP_PROC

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
void zp_cache_init() {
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
        if (scm_is_true(v) && scm_is_true(scm_variable_bound_p(v)))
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

namespace {
// What the first run of a text collects, form by form: the forms, a deep
// copy of each made before it is evaluated, and whether each was a call
// tree right before it ran.
struct collect_t {
    SCM forms = SCM_EOL;
    SCM pristine = SCM_EOL;
    bool pure = true;
};
}  // namespace

static void collect_form(SCM form, void* p) {
    collect_t* c = static_cast<collect_t*>(p);
    c->forms = scm_cons(form, c->forms);
    c->pristine = scm_cons(deep_copy(form), c->pristine);
    c->pure = c->pure && is_call_tree(form);
}

// The first run of a cacheable text: read and evaluate form after form as
// always, keeping the forms when nothing steered the reader meanwhile.
static SCM first_run(cache_ent_t* ent, const char* text, const char* file, int line) {
    collect_t col;
    unsigned gen = read_generation;
    SCM res = zp_read_eval(text, file, line, collect_form, &col);
    if (gen != read_generation || ent->read_gen != gen) return res;
    SCM forms = col.forms, pristine = col.pristine;
    ent->forms = scm_gc_protect_object(scm_reverse_x(forms, SCM_EOL));
    pristine = scm_reverse_x(pristine, SCM_EOL);
    ent->module = scm_current_module();
    ent->kind = CK_FORMS;
    ent->pristine = scm_gc_protect_object(pristine);
    // A call tree only when each form was one right before it ran: then no
    // procedure but the side-effect-free ones ever saw its literals, and
    // none of them keeps or changes an argument.
    bool direct = col.pure;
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
SCM zp_cached_eval(const char* text, const char* file, int line, const char** disp) {
    auto it = eval_cache.find(text);
    cache_ent_t* ent = it != eval_cache.end() ? it->second : nullptr;
    if (ent != nullptr && ent->busy) return zp_read_eval(text, file, line, nullptr, nullptr);
    if (ent != nullptr && (ent->line != line || strcmp(ent->text.c_str(), text) != 0 ||
                           strcmp(ent->file.c_str(), file) != 0)) {
        cache_drop(ent);
        eval_cache.erase(it);
        ent = nullptr;
    }
    if (ent == nullptr) {
        bool has_hash = false;
        if (!text_cacheable(text, &has_hash)) return zp_read_eval(text, file, line, nullptr, nullptr);
        if (eval_cache.size() >= EVAL_CACHE_MAX) {
            if (cached_depth > 0) return zp_read_eval(text, file, line, nullptr, nullptr);
            for (auto& kv : eval_cache) cache_drop(kv.second);
            eval_cache.clear();
        }
        ent = new cache_ent_t;
        ent->text = text;
        ent->file = file;
        ent->line = line;
        ent->has_hash = has_hash;
        ent->read_gen = read_generation;
        eval_cache[text] = ent;
        busy_t b(ent);
        return first_run(ent, text, file, line);
    }
    if (ent->kind == CK_NEW || !forms_usable(ent)) {
        // Read again; what it reads to from now on is kept anew.
        cache_drop(ent);
        eval_cache.erase(text);
        return zp_cached_eval(text, file, line, disp);
    }
    if (ent->kind == CK_DIRECT) {
        if (tree_usable(ent)) {
            busy_t b(ent);
            return run_tree(ent, disp);
        }
        // A binding or a literal changed: read afresh.
        cache_drop(ent);
        eval_cache.erase(text);
        return zp_cached_eval(text, file, line, disp);
    }
    if (scm_is_false(scm_equal_p(ent->forms, ent->pristine))) {
        cache_drop(ent);
        eval_cache.erase(text);
        return zp_cached_eval(text, file, line, disp);
    }
    forms_run_t fr{ent->forms};
    busy_t b(ent);
    return zp_guile_call(forms_body, &fr);
}

// ---- before the interpreter has started ----
//
// Until the interpreter starts no Scheme has run: no name can have been
// rebound, no reader option changed, and the procedures with a text form
// are the ones in pure_procs.  A template text that is nothing but calls of
// them, one argument each, nested or on string literals, then needs no
// interpreter at all.  It is read here by a reader that takes only the
// plainest syntax (any other character, escape or layout is left to the
// interpreter's own reader), kept like the forms above, and evaluated as
// run_tree evaluates the text forms; whatever does not fit starts the
// interpreter and takes the usual way, which gives the same value for these
// texts.

namespace {
// One step, in post order: push a literal, call a procedure on the value
// pushed last, or (end) the end of a form, whose value is popped.
struct unode_t {
    const pure_proc_t* proc;  // null for a literal or an end
    bool end;
    std::string lit;
};

struct unbooted_ent_t {
    std::string text;
    std::vector<unode_t> nodes;
};
}  // namespace

static std::unordered_map<const char*, unbooted_ent_t> unbooted_cache;

static bool unbooted_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

static bool unbooted_delimiter(char c) {
    switch (c) {
    case '\0': case ' ': case '\t': case '\n': case '(': case ')': case '"': case ';':
    case '\'': case '`': case ',': case '#': case '|': case '[': case ']': case '{': case '}':
        return true;
    default:
        return false;
    }
}

// The string literal that starts at *p (on its quote), unescaped; false
// unless it holds only printable ASCII and the escapes `\"' and `\\'.
static bool unbooted_string(const char** p, std::string* lit) {
    const char* q = *p + 1;
    for (; *q != '"'; q++) {
        unsigned char c = static_cast<unsigned char>(*q);
        if (c == '\\') {
            if (q[1] != '"' && q[1] != '\\') return false;
            c = static_cast<unsigned char>(*++q);
        } else if (c < 0x20 || c >= 0x7f) {
            return false;  // the end of the text among them
        }
        lit->push_back(static_cast<char>(c));
    }
    *p = q + 1;
    return true;
}

static const pure_proc_t* unbooted_proc(const char* name, size_t len) {
    for (const pure_proc_t& pp : pure_procs)
        if (pp.text != nullptr && pp.req <= 1 && pp.req + pp.opt >= 1 && strncmp(pp.name, name, len) == 0 &&
            pp.name[len] == '\0')
            return &pp;
    return nullptr;
}

// Read the call that starts at *p (on its open parenthesis) into `nodes`;
// false when it is not one this reader takes.
static bool unbooted_call(const char** p, int depth, std::vector<unode_t>* nodes) {
    if (depth > 8) return false;
    const char* s = *p + 1;
    const char* name = s;
    while (!unbooted_delimiter(*s)) s++;
    const pure_proc_t* pp = unbooted_proc(name, static_cast<size_t>(s - name));
    if (pp == nullptr || !unbooted_space(*s)) return false;
    while (unbooted_space(*s)) s++;
    if (*s == '"') {
        nodes->push_back({nullptr, false, {}});
        if (!unbooted_string(&s, &nodes->back().lit)) return false;
    } else if (*s != '(' || !unbooted_call(&s, depth + 1, nodes)) {
        return false;
    }
    while (unbooted_space(*s)) s++;
    if (*s != ')') return false;
    nodes->push_back({pp, false, {}});
    *p = s + 1;
    return true;
}

static bool unbooted_read(const char* text, std::vector<unode_t>* nodes) {
    for (const char* p = text;;) {
        while (unbooted_space(*p)) p++;
        if (*p == '\0') return !nodes->empty();
        if (*p != '(' || !unbooted_call(&p, 0, nodes)) return false;
        nodes->push_back({nullptr, true, {}});
    }
}

// A value: C text, or (txt null) the immediate value.
static bool unbooted_run(const std::vector<unode_t>& nodes, const char** txt, SCM* imm) {
    const char* arg = nullptr;  // the value pushed last: one argument each
    SCM arg_imm = SCM_BOOL_F;
    for (const unode_t& n : nodes) {
        if (n.end) {
            *txt = arg;
            *imm = arg_imm;
            continue;
        }
        if (n.proc == nullptr) {
            arg = n.lit.c_str();
            continue;
        }
        if (arg == nullptr) return false;  // an immediate argument needs the Scheme procedure
        const char* t = nullptr;
        arg_imm = SCM_BOOL_F;
        if (!n.proc->text(arg, &t, &arg_imm)) return false;
        if (t == nullptr && !scm_is_bool(arg_imm)) return false;
        arg = t;
    }
    return true;
}

// The entries met last, by the address of their text, in front of the
// table: a template's few texts each find theirs without hashing.  Entries
// stay where they are until the table is cleared, which empties this too.
constexpr size_t UNBOOTED_RECENT_CT = 16;
static unbooted_ent_t* unbooted_recent[UNBOOTED_RECENT_CT];

static size_t unbooted_slot(const char* text) {
    return (reinterpret_cast<uintptr_t>(text) >> 3) % UNBOOTED_RECENT_CT;
}

static unbooted_ent_t* unbooted_lookup(const char* text) {
    unbooted_ent_t*& recent = unbooted_recent[unbooted_slot(text)];
    // The same address may hold another text by now (a template unloaded).
    if (recent != nullptr && strcmp(recent->text.c_str(), text) == 0) return recent;
    auto it = unbooted_cache.find(text);
    if (it == unbooted_cache.end() || strcmp(it->second.text.c_str(), text) != 0) {
        std::vector<unode_t> nodes;
        if (!unbooted_read(text, &nodes)) return nullptr;
        if (unbooted_cache.size() >= EVAL_CACHE_MAX) {
            unbooted_cache.clear();
            std::fill(std::begin(unbooted_recent), std::end(unbooted_recent), nullptr);
        }
        unbooted_ent_t& ent = unbooted_cache[text];
        ent.text = text;
        ent.nodes = std::move(nodes);
        it = unbooted_cache.find(text);
    }
    recent = &it->second;
    return recent;
}

bool zp_unbooted_eval(const char* text, const char** disp, SCM* res) {
    const unbooted_ent_t* ent = unbooted_lookup(text);
    if (ent == nullptr) return false;
    const char* txt = nullptr;
    SCM imm = SCM_BOOL_F;
    try {
        if (!unbooted_run(ent->nodes, &txt, &imm)) return false;
    } catch (...) {
        // A fatal error: it leaves the run as it would from inside the
        // interpreter, started by then.
        zp_need_guile();
        throw;
    }
    if (txt != nullptr) {
        if (disp == nullptr) return false;  // a Scheme string is wanted
        *disp = txt;
        *res = SCM_UNSPECIFIED;
    } else {
        *res = imm;
    }
    return true;
}
