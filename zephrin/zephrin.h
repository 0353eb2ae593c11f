// zephrin: the chief header.  Run-wide state of the driver, the shared
// records every stage uses (template and macro records), fatal errors and
// the non-local exit types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>

#include "flagwise.h"
#include "opts.h"
#include "scribble.h"
#include "zp_alloc.h"
#include "zp_char_map.h"
#include "zpUtils.h"

// ---- processing states ------------------------------------------------
enum proc_state_t {
    PROC_STATE_INIT,
    PROC_STATE_OPTIONS,
    PROC_STATE_GUILE_PRELOAD,
    PROC_STATE_LOAD_DEFS,
    PROC_STATE_LIB_LOAD,
    PROC_STATE_LOAD_TPL,
    PROC_STATE_EMITTING,
    PROC_STATE_INCLUDING,
    PROC_STATE_CLEANUP,
    PROC_STATE_ABORTING,
    PROC_STATE_DONE,
    COUNT_PROC_STATE
};

enum zephrin_exit_code_t {
    ZEPHRIN_EXIT_SUCCESS = 0,
    ZEPHRIN_EXIT_OPTION_ERROR = 1,
    ZEPHRIN_EXIT_BAD_TEMPLATE = 2,
    ZEPHRIN_EXIT_BAD_DEFINITIONS = 3,
    ZEPHRIN_EXIT_LOAD_ERROR = 4,
    ZEPHRIN_EXIT_USAGE_ERROR = 64,
    ZEPHRIN_EXIT_NO_CONFIG_INPUT = 66,
    ZEPHRIN_EXIT_LIBFLAGWISE_FAILURE = 70,
    ZEPHRIN_EXIT_SIGNAL = 128
};

enum wait_for_pclose_enum_t { EXIT_PCLOSE_WAIT = 0, EXIT_PCLOSE_NOWAIT = 1 };

// Trace levels of the `trace` option; each includes the ones before it.
enum trace_level_t {
    TRACE_NOTHING,
    TRACE_DEBUG_MESSAGE,
    TRACE_SERVER_SHELL,
    TRACE_TEMPLATES,
    TRACE_BLOCK_MACROS,
    TRACE_EXPRESSIONS,
    TRACE_EVERYTHING
};
#define OPT_VALUE_TRACE (zephrinOptions.descs[INDEX_OPT_TRACE].num)

extern proc_state_t processing_state;
extern int exit_code;  // zephrin_exit_code_t or 128 + signal
extern const char* const state_names[COUNT_PROC_STATE];
extern FILE* trace_fp;
extern bool trace_is_to_pipe;
extern const char* oops_pfx;
extern const char* last_scm_cmd;
extern char* cgi_stderr;
extern time_t start_time;      // option processing end, less a second (set by zpInit)
extern const char* tpl_fname;  // main template name (options or the definitions)
// In CGI mode the error header must precede any other error text: write
// oops_pfx once (to standard error by default), before the first such text.
void put_oops_pfx(FILE* fp = stderr);

// ---- shared records ----------------------------------------------------

// Macro function codes.  Codes from 0x8000 up are CASE selection codes.
enum mac_func_t {
    FTYP_BOGUS, FTYP_BREAK, FTYP_CASE, FTYP_COMMENT, FTYP_CONTINUE,
    FTYP_DEBUG, FTYP_DEFINE, FTYP_ELIF, FTYP_ELSE, FTYP_ENDDEF,
    FTYP_ENDFOR, FTYP_ENDIF, FTYP_ENDWHILE, FTYP_ESAC, FTYP_EXPR,
    FTYP_FOR, FTYP_IF, FTYP_INCLUDE, FTYP_INVOKE, FTYP_RETURN,
    FTYP_SELECT, FTYP_TEXT, FTYP_UNKNOWN, FTYP_WHILE,
    FUNC_CT
};

// One macro or text run of a template.
struct macro_t {
    int       md_code;      // mac_func_t or a selection code
    int       md_line;      // template line of the function designator
    int       md_end_idx;   // block macros: index of the first record after the block
    int       md_sib_idx;   // clauses: index of the next clause
    uintptr_t md_name_off;  // pool offset of the name
    uintptr_t md_txt_off;   // pool offset of the argument text (0: none)
    uintptr_t md_res;       // loader-defined word
    void*     md_pvt;       // loader-private pointer
};

union tlm_magic_t {
    char     str[4];
    unsigned word;
};
struct tlib_mark_t {
    tlm_magic_t tlm_magic;
    uint16_t    tlm_revision;
    uint16_t    tlm_cksum;
};

// A loaded template: one heap block holding the record, the macro array and
// the text pool that macro offsets refer to.
struct templ_t {
    tlib_mark_t td_magic;
    size_t      td_size;
    char*       td_scan;
    int         td_mac_ct;
    const char* td_file;
    char*       td_name;
    char*       td_text;
    char        td_start_mac[8];
    char        td_end_mac[8];
    macro_t     td_macros[1];  // td_mac_ct records, then the pool
};

extern templ_t* current_tpl;
extern macro_t* cur_macro;
extern const char* const zp_fun_names[FUNC_CT];

// ---- non-local exits ---------------------------------------------------
//
// C++ exceptions carry every jump inside our code.  At each C function that
// Guile calls they are caught and leave the interpreter by an abort to a
// prompt that Scheme code cannot intercept (ZP_GUARDED in expGuile.h); where
// we call Guile the exception is re-raised.  No longjmp crosses Guile or C++
// frames.

// Thrown by zp_abend_at while emitting: the per-suffix recovery point of
// template processing catches it, removes the suffix's partial outputs and
// ends the run.
struct zp_fatal_exit {};

// BREAK and CONTINUE (code LOOP_JMP_BREAK or LOOP_JMP_NEXT) travel to the
// loop whose jump target `target` names; RETURN travels to its invocation
// level.
struct zp_loop_jump {
    int code;
    const void* target;
};
struct zp_return_jump {
    const void* target;
};
// `out-delete` and `error`: abandon the outputs of the current suffix only.
struct zp_abandon_output {};

// ---- fatal errors ------------------------------------------------------
[[noreturn]] void zp_abend_at(const char* message);
[[noreturn]] void zp_abend_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A failed file-system call: "fserr <err>: cannot <what> <name>:  <strerror>".
[[noreturn]] void zp_fserr(int err, const char* what, const char* name);

// The whole program; it ends by exit, the status set by done_check.
int zephrin_main(int argc, char** argv);
void done_check();
extern bool zp_exiting;  // the end-of-run check has begun
void exit_cleanup(wait_for_pclose_enum_t wait_mode);
// Return every stage's run state to its start, so that the stages can run
// again in this process: open and suspended outputs are closed and removed,
// pending suffixes, named templates, the definition tree and the scan
// contexts are released, and the processing state is INIT again.
void zp_reset_run();

// Trace output at a level: written only when `trace` is at least `lvl`.
#define ZP_TRACE(lvl, ...)                                   \
    do {                                                     \
        if (OPT_VALUE_TRACE >= (lvl)) fprintf(trace_fp, __VA_ARGS__); \
    } while (0)

