// The Scheme interpreter binding: evaluation of text at a template position,
// conversions, the procedure registry, the start-up library and the three
// numeric procedures max, min and sum.
#include "expGuile.h"

extern "C" {
#include <libguile/loader.h>
}

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zephrin.h"
#include "zpProcs.h"

char* libguile_ver = nullptr;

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
};
}  // namespace

static SCM call_body(void* p) {
    call_t* c = static_cast<call_t*>(p);
    return c->body(c->data);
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
        if (!zp_exiting) exit(st);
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
    if (!zp_exiting) exit(EXIT_FAILURE);
    return SCM_UNSPECIFIED;
}

SCM zp_guile_call(SCM (*body)(void*), void* data) {
    call_t c{body, data, false};
    SCM r = scm_c_catch(SCM_BOOL_T, call_body, &c, call_handler, &c, nullptr, nullptr);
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
};
}  // namespace

static SCM eval_body(void* p) {
    eval_t* e = static_cast<eval_t*>(p);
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
        res = scm_primitive_eval_x(form);
    }
    return res;
}

SCM zp_scm_c_eval_string_from_file_line(const char* text, const char* file_name, int line) {
    if (OPT_VALUE_TRACE >= TRACE_EVERYTHING)
        fprintf(trace_fp, "eval from file %s line %d:\n%s\n", file_name, line, text);
    eval_t e{text, file_name != nullptr ? file_name : "", line};
    return zp_guile_call(eval_body, &e);
}

SCM zp_eval(const char* text) {
    const char* saved = last_scm_cmd;
    last_scm_cmd = text;
    const char* file = (current_tpl != nullptr && current_tpl->td_file != nullptr) ? current_tpl->td_file : "";
    int line = cur_macro != nullptr ? cur_macro->md_line : 0;
    SCM res = zp_scm_c_eval_string_from_file_line(text, file, line);
    last_scm_cmd = saved;
    return res;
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
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        scm_t_wchar ch = SCM_CHAR(scm_c_string_ref(value, i));
        buf[n++] = ch < 256 ? static_cast<char>(ch) : '?';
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
