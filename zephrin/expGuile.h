// The Scheme interpreter binding: evaluation at a template position, value
// conversions, the procedure registry, and the guard that keeps C++
// exceptions and Guile non-local exits apart.
#pragma once

#include <libguile.h>

#include <exception>
#include <tuple>

enum teGuileType {
    GH_TYPE_UNDEFINED = 0,
    GH_TYPE_BOOLEAN,
    GH_TYPE_SYMBOL,
    GH_TYPE_CHAR,
    GH_TYPE_VECTOR,
    GH_TYPE_PAIR,
    GH_TYPE_NUMBER,
    GH_TYPE_STRING,
    GH_TYPE_PROCEDURE,
    GH_TYPE_LIST
};

extern char* libguile_ver;

// Register every procedure of the registry table (zpProcs.def).
void zp_init();
// Evaluate the start-up library, check the interpreter version, load the
// debugging support.
void init_scm();

// Evaluate `text` at the current template position.
SCM zp_eval(const char* text);
// The display text (scm2display) of the value of `text` at the current
// template position; valid until the next macro.
const char* zp_eval_display(const char* text);
// Evaluate `text` as if read from `file_name` at `line`; the value of the
// last form, or the unspecified value when there is none.
SCM zp_scm_c_eval_string_from_file_line(const char* text, const char* file_name, int line);
// The same, with `each_form(form, ctx)` called on every form read, right
// before it is evaluated (when `each_form` is not null).
SCM zp_read_eval(const char* text, const char* file, int line, void (*each_form)(SCM form, void* ctx),
                 void* ctx);

// The characters of a Scheme string in scratch memory; a non-string is
// fatal ("ERROR: %s is not a string").
char* zp_scm2zchars(SCM value, const char* label);
teGuileType zp_scm_type_e(SCM value);

// ---- the C++ / Guile boundary -------------------------------------------
//
// A C++ exception must never unwind through Guile frames, and a Guile throw
// (a longjmp) must never skip live C++ objects.  Every C function that Guile
// calls is wrapped by ZP_GUARDED: an exception escaping it is stashed and
// leaves the interpreter by an abort to a prompt that only the boundary can
// name, so template code cannot catch it, while `dynamic-wind` after-thunks
// still run.  Every place where we call into Guile goes through
// zp_guile_call, which holds that prompt and re-raises the stashed exception
// in C++ once Guile has returned.

// A Scheme error raised from our C++ code: thrown as a C++ exception so the
// frames unwind properly, then raised in Guile by the boundary wrapper.
struct zp_scheme_error {
    SCM key;
    SCM args;
};
// Raise a Scheme error from C++ (wrong type, misc error ...).
[[noreturn]] void zp_scm_raise(const char* proc, const char* fmt, SCM fmt_args);
[[noreturn]] void zp_scm_wrong_type(const char* proc, int pos, SCM value);

// Runs `fn` with a C++ try/catch around it; false when it threw (the
// exception is stashed).
bool zp_guard_run(void (*fn)(void*), void* data);
// Throw the stashed exception to Guile (never returns).
[[noreturn]] void zp_throw_pending();

template <typename T> struct zp_guard_impl;
template <typename... A> struct zp_guard_impl<SCM (*)(A...)> {
    template <SCM (*F)(A...)> static SCM call(A... a) {
        struct ctx_t { SCM r; SCM (*f)(A...); std::tuple<A...> args; };
        ctx_t c{SCM_UNSPECIFIED, F, std::tuple<A...>(a...)};
        if (!zp_guard_run([](void* p) {
                ctx_t* x = static_cast<ctx_t*>(p);
                x->r = std::apply(x->f, x->args);
            }, &c))
            zp_throw_pending();
        return c.r;
    }
};
#define ZP_GUARDED(f) (&zp_guard_impl<decltype(&f)>::template call<&f>)

// Call `body(data)` (which calls into Guile) under a catch: a stashed C++
// exception is re-raised here; any other Scheme error is reported by the
// interpreter's rules and ends the run.
SCM zp_guile_call(SCM (*body)(void*), void* data);
// Counted by zp_guile_call: every call into Guile may run Scheme code that
// changes bindings or the current module (the call trees of expCache check
// afresh after one, and always while one runs).
extern unsigned long scheme_generation;
extern int scheme_depth;
// For test harnesses that must outlive Scheme errors: when set, a Scheme
// error or `quit` is reported as usual, then (once the interpreter's frames
// are left) handed to this hook with the exit status instead of ending the
// process.  The hook is expected to throw.  Null in zephrin itself.
extern void (*zp_scheme_exit_hook)(int status);

// Registry row: name, required, optional, rest, function.
struct zp_proc_row_t {
    const char* name;
    int req, opt, rest;
    scm_t_subr fn;
};
