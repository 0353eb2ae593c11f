// The Scheme interpreter binding: the C++ / Guile boundary, evaluation of
// text at a template position, conversions, the procedure registry and the
// start-up library.
#include "expGuile.h"

extern "C" {
#include <libguile/loader.h>
}

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "zephrin.h"
#include "expCache.h"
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

// A C++ exception that must leave the interpreter (a fatal error, an
// abandoned suffix, a jump) crosses it as an abort to a prompt whose tag
// only this file holds: the after-thunks of `dynamic-wind` run on the way
// out, but no `catch`, `with-exception-handler` or `guard` in template
// code sees it or can stop it.  A Scheme error raised from C++ is an
// ordinary Guile error that template code may catch.

static std::exception_ptr pending_exc;
static SCM jump_tag = SCM_BOOL_F;
static SCM call_with_prompt = SCM_BOOL_F;
static SCM abort_to_prompt = SCM_BOOL_F;
static SCM prompt_thunk = SCM_BOOL_F;    // runs the body of the call being entered
static SCM prompt_handler = SCM_BOOL_F;  // returns the tag: the body was left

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
    SCM key = SCM_BOOL_F, args = SCM_EOL;
    try {
        std::rethrow_exception(pending_exc);
    } catch (const zp_scheme_error& e) {
        key = e.key;
        args = e.args;
        pending_exc = nullptr;
    } catch (...) {
    }
    if (pending_exc == nullptr) scm_throw(key, args);
    scm_call_1(abort_to_prompt, jump_tag);
    abort();  // not reached: the prompt never returns here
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
    bool ended;  // the handler would have ended the run
    int status;
};
}  // namespace

// The call whose body the prompt thunk runs next: set right before the
// prompt is entered and taken at once, so nested calls cannot mix it up.
static call_t* entering = nullptr;

static SCM run_prompt_body() {
    call_t* c = entering;
    return c->body(c->data);
}

static SCM prompt_left(SCM) { return jump_tag; }

static SCM call_body(void* p) {
    entering = static_cast<call_t*>(p);
    return scm_call_3(call_with_prompt, jump_tag, prompt_thunk, prompt_handler);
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

static void init_boundary();

// Every call into Guile may run Scheme code that changes bindings or the
// current module: it counts a generation, and while one runs the call trees
// are checked afresh each time (see tree_usable).
unsigned long scheme_generation = 1;
int scheme_depth = 0;

SCM zp_guile_call(SCM (*body)(void*), void* data) {
    zp_need_guile();
    if (scm_is_false(jump_tag)) init_boundary();
    scheme_generation++;
    struct depth_t {
        depth_t() { scheme_depth++; }
        ~depth_t() { scheme_depth--; }
    } depth;
    call_t c{body, data, false, 0};
    SCM r = scm_c_catch(SCM_BOOL_T, call_body, &c, call_handler, &c, nullptr, nullptr);
    if (c.ended) zp_scheme_exit_hook(c.status);
    if (scm_is_eq(r, jump_tag)) {
        std::exception_ptr e = pending_exc;
        pending_exc = nullptr;
        std::rethrow_exception(e);
    }
    return r;
}

// The prompt's tag and the procedures that enter and leave it, taken from
// the core module before any template code runs.
static void init_boundary() {
    SCM make_tag = scm_variable_ref(scm_c_public_lookup("guile", "make-prompt-tag"));
    jump_tag = scm_gc_protect_object(scm_call_1(make_tag, scm_from_utf8_string("zephrin-jump")));
    call_with_prompt = scm_variable_ref(scm_c_public_lookup("guile", "call-with-prompt"));
    abort_to_prompt = scm_variable_ref(scm_c_public_lookup("guile", "abort-to-prompt"));
    prompt_thunk = scm_gc_protect_object(
        scm_c_make_gsubr("zephrin-body", 0, 0, 0, reinterpret_cast<scm_t_subr>(run_prompt_body)));
    prompt_handler = scm_gc_protect_object(
        scm_c_make_gsubr("zephrin-left", 1, 0, 0, reinterpret_cast<scm_t_subr>(prompt_left)));
}

// ---- evaluation ------------------------------------------------------------------

static char* remembered_file = nullptr;
static SCM remembered_file_scm = SCM_BOOL_F;

namespace {
struct eval_t {
    const char* text;
    const char* file;
    int line;
    void (*each_form)(SCM form, void* ctx);  // when not null: sees every form before it runs
    void* ctx;
};
}  // namespace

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
        if (e->each_form != nullptr) e->each_form(form, e->ctx);
        res = scm_primitive_eval_x(form);
    }
    return res;
}

SCM zp_read_eval(const char* text, const char* file, int line, void (*each_form)(SCM form, void* ctx),
                 void* ctx) {
    eval_t e{text, file, line, each_form, ctx};
    return zp_guile_call(eval_body, &e);
}

SCM zp_scm_c_eval_string_from_file_line(const char* text, const char* file_name, int line) {
    zp_need_guile();
    if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
        fprintf(trace_fp, "eval from file %s line %d:\n%s\n", file_name, line, text);
    return zp_read_eval(text, file_name != nullptr ? file_name : "", line, nullptr, nullptr);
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
    SCM res;
    bool pooled = in_template_pool(text);
    if (pooled && !scm_initialized_p && OPT_VALUE_TRACE < TRACE_EXPRESSIONS) {
        // The interpreter starts here unless the text can do without it
        // (the traces of expressions are those of the interpreter's way).
        const char* saved = last_scm_cmd;
        last_scm_cmd = text;
        bool done = zp_unbooted_eval(text, disp, &res);
        last_scm_cmd = saved;
        if (done) return res;
    }
    zp_need_guile();
    const char* saved = last_scm_cmd;
    last_scm_cmd = text;
    const char* file = (current_tpl != nullptr && current_tpl->td_file != nullptr) ? current_tpl->td_file : "";
    int line = cur_macro != nullptr ? cur_macro->md_line : 0;
    if (pooled) {
        if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
            fprintf(trace_fp, "eval from file %s line %d:\n%s\n", file, line, text);
        res = zp_cached_eval(text, file, line, disp);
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
        zp_abend_fmt("ERROR: %s is not a string\n", label);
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
        zp_abend_fmt("scm_string_length returned wrong value: %d != %d\n",
                     static_cast<int>(n), static_cast<int>(len));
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
#define ZP_PURE(n, f, r, o, s, t) ZP_PROC(n, f, r, o, s)
static const zp_proc_row_t zp_proc_table[] = {
#include "zpProcs.def"
};
#undef ZP_PROC
#undef ZP_PURE

void zp_init() {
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
    zp_cache_init();
}
