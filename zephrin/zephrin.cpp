// The program driver: entry, processing states, fatal errors, signals and
// the end-of-run check that fixes the exit status.
#include "zephrin.h"

#include <libguile.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "expGuile.h"
#include "expOutput.h"
#include "tpProcess.h"
#include "zpBoot.h"
#include "zpInit.h"
#include "zpShell.h"

proc_state_t processing_state = PROC_STATE_INIT;
int exit_code = ZEPHRIN_EXIT_OPTION_ERROR;
FILE* trace_fp = nullptr;
bool trace_is_to_pipe = false;
const char* oops_pfx = "";
const char* last_scm_cmd = nullptr;
char* cgi_stderr = nullptr;
bool zp_exiting = false;

const char* const state_names[COUNT_PROC_STATE] = {
    "INIT", "OPTIONS", "GUILE_PRELOAD", "LOAD_DEFS", "LIB_LOAD", "LOAD_TPL",
    "EMITTING", "INCLUDING", "CLEANUP", "ABORTING", "DONE"};

typedef void sighandler_proc_t(int sig);

static const char* state_name(int st) {
    return (st >= 0 && st < COUNT_PROC_STATE) ? state_names[st] : "** BOGUS **";
}

void put_oops_pfx(FILE* fp) {
    if (oops_pfx != nullptr && *oops_pfx != '\0') {
        fputs(oops_pfx, fp);
        oops_pfx = "";
    }
}

// ---- allocation ------------------------------------------------------------

void* fw_malloc(size_t size) {
    void* p = malloc(size);
    if (p == nullptr) {
        fprintf(stderr, "malloc of %zd bytes failed\n", static_cast<ssize_t>(size));
        exit(EXIT_FAILURE);
    }
    return p;
}

void* fw_calloc(size_t size) {
    void* p = calloc(1, size);
    if (p == nullptr) {
        fprintf(stderr, "malloc of %zd bytes failed\n", static_cast<ssize_t>(size));
        exit(EXIT_FAILURE);
    }
    return p;
}

void fw_advise_huge(void* p, size_t size) {
    uintptr_t b = (reinterpret_cast<uintptr_t>(p) + FW_HUGE_BLOCK - 1) & ~(FW_HUGE_BLOCK - 1);
    uintptr_t e = (reinterpret_cast<uintptr_t>(p) + size) & ~(FW_HUGE_BLOCK - 1);
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
}

void* fw_huge_alloc(size_t size) {
    void* p = aligned_alloc(FW_HUGE_BLOCK, size);
    if (p == nullptr) {
        fprintf(stderr, "malloc of %zd bytes failed\n", static_cast<ssize_t>(size));
        exit(EXIT_FAILURE);
    }
    fw_advise_huge(p, size);
    return p;
}

void* fw_realloc(void* old, size_t size) {
    void* p = (old == nullptr) ? malloc(size) : realloc(old, size);
    if (p == nullptr) {
        fprintf(stderr, "realloc of %zd bytes at 0x%p failed\n", static_cast<ssize_t>(size), old);
        exit(EXIT_FAILURE);
    }
    return p;
}

char* fw_strdup(const char* text) {
    char* p = strdup(text);
    if (p == nullptr) {
        fprintf(stderr, "strdup of %d byte string failed\n", static_cast<int>(strlen(text)));
        exit(EXIT_FAILURE);
    }
    return p;
}

// ---- fatal errors ------------------------------------------------------------

void zp_abend_at(const char* message) {
    put_oops_pfx(stderr);
    if (processing_state >= PROC_STATE_LIB_LOAD && current_tpl != nullptr)
        fprintf(stderr, "Error in template %s, line %d\n\t", current_tpl->td_file,
                cur_macro != nullptr ? cur_macro->md_line : -1);
    fputs(message, stderr);
    size_t len = strlen(message);
    if (len == 0 || message[len - 1] != '\n') fputc('\n', stderr);

    proc_state_t was = processing_state;
    processing_state = PROC_STATE_ABORTING;
    if (was == PROC_STATE_EMITTING || was == PROC_STATE_INCLUDING) throw zp_fatal_exit{-1};
    exit(EXIT_FAILURE);
}

void zp_abend_fmt(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char* msg = nullptr;
    if (fv_vasprintf(&msg, fmt, ap) < 0 || msg == nullptr) msg = const_cast<char*>(fmt);
    va_end(ap);
    zp_abend_at(msg);
}

// ---- end of run --------------------------------------------------------------

static bool in_signal_abort = false;  // the caught-signal path is running

void exit_cleanup(wait_for_pclose_enum_t wait_mode) {
    static bool done = false;
    if (done) {
        ZP_TRACE(TRACE_DEBUG_MESSAGE, "exit_cleanup re-done\n");
        return;
    }
    done = true;

    // A signal may have stopped the interpreter anywhere, holding its locks:
    // then the clean-up commands are skipped (the server still removes the
    // temporary directory when it is stopped) rather than hang the abort.
    if (scm_initialized_p && (!in_signal_abort || zp_shell_waiting)) {
        // The clean-up commands templates collected run once, detached, with
        // all their output discarded.
        static const char cleanup_cmd[] =
            "(if (and (defined? 'shell-cleanup) (> (string-length shell-cleanup) 0))"
            " (shellf \"( (%s) >/dev/null 2>&1 & )\" shell-cleanup) )";
        const char* saved = last_scm_cmd;
        last_scm_cmd = cleanup_cmd;
        try {
            zp_scm_c_eval_string_from_file_line(cleanup_cmd, "zephrin.cpp", 166);
        } catch (...) {
        }
        last_scm_cmd = saved;
    }
    close_server_shell();

    ZP_TRACE(TRACE_DEBUG_MESSAGE, "exit_cleanup %s done\nZephrin %u exits\n",
             wait_mode == EXIT_PCLOSE_WAIT ? "waited" : "no waiting",
             static_cast<unsigned>(getpid()));
    if (trace_fp != stderr && trace_fp != nullptr) {
        if (trace_is_to_pipe) {
            fflush(trace_fp);
            pclose(trace_fp);
            if (wait_mode == EXIT_PCLOSE_WAIT)
                while (wait(nullptr) > 0) {
                }
        } else {
            fclose(trace_fp);
        }
    }
    trace_fp = stderr;
    fflush(stdout);
    fflush(stderr);
}

// Copy what went to the CGI standard-error file back to standard output.
static void copy_cgi_stderr() {
    if (cgi_stderr == nullptr) return;
    fflush(stderr);
    FILE* fp = fopen(cgi_stderr, "r");
    if (fp != nullptr) {
        char buf[8192];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) fwrite(buf, 1, n, stdout);
        fclose(fp);
    }
    unlink(cgi_stderr);
    free(cgi_stderr);
    cgi_stderr = nullptr;
}

void done_check() {
    static bool done = false;
    if (done) {
        ZP_TRACE(TRACE_DEBUG_MESSAGE, "done_check re-done\n");
        return;
    }
    done = true;
    zp_exiting = true;

    switch (processing_state) {
    case PROC_STATE_LOAD_DEFS:
        exit_code = ZEPHRIN_EXIT_BAD_DEFINITIONS;
        [[fallthrough]];
    default:
        fprintf(stderr, "ABEND-ing in %s state\n", state_name(processing_state));
        put_oops_pfx(stdout);
        break;
    case PROC_STATE_EMITTING:
    case PROC_STATE_INCLUDING:
        put_oops_pfx(stdout);
        if (OPT_VALUE_TRACE >= TRACE_DEBUG_MESSAGE && scm_initialized_p) zp_boot_backtrace();
        fprintf(stderr, "Scheme evaluation error.  Zephrin ABEND-ing in template\n\t%s on line %d\n",
                current_tpl != nullptr ? current_tpl->td_file : "NULL file name",
                cur_macro != nullptr ? cur_macro->md_line : 0);
        // The run failed while writing: what the current suffix wrote so far
        // is incomplete, so it is removed rather than left behind.
        purge_all_outputs();
        exit_code = ZEPHRIN_EXIT_BAD_TEMPLATE;
        break;
    case PROC_STATE_ABORTING:
        exit_code = ZEPHRIN_EXIT_BAD_TEMPLATE;
        put_oops_pfx(stdout);
        break;
    case PROC_STATE_OPTIONS:
    case PROC_STATE_DONE:
        break;
    }

    if (last_scm_cmd != nullptr)
        fprintf(stderr, "Failing Guile command:  = = = = =\n\n%s\n\n=================================\n",
                last_scm_cmd);
    copy_cgi_stderr();
    scribble_deinit();
    ZP_TRACE(TRACE_DEBUG_MESSAGE, "done_check done\n");
    exit_cleanup(EXIT_PCLOSE_WAIT);

    if (processing_state == PROC_STATE_OPTIONS) return;
    // We may be inside exit processing already: flush and end at once with
    // the status decided here.
    if (scm_initialized_p) scm_flush_all_ports();
    fflush(nullptr);
    _exit(exit_code);
}

// ---- signals -----------------------------------------------------------------

static void setup_signals(sighandler_proc_t* chld, sighandler_proc_t* abrt, sighandler_proc_t* other) {
    int top = SIGRTMAX - 2;
    for (int sig = 1; sig <= top; sig++) {
        sighandler_proc_t* h;
        switch (sig) {
        case SIGKILL: case SIGSTOP: case SIGTSTP: case SIGPROF:
            continue;
        // The garbage collector stops and restarts threads with these.
        case SIGPWR: case SIGXCPU:
            continue;
        // Resuming a stopped run (after SIGTSTP or SIGSTOP) must not end it.
        case SIGCONT:
            continue;
        case SIGCHLD: h = chld; break;
        case SIGABRT: h = abrt; break;
        case SIGWINCH: case SIGTTIN: case SIGTTOU: h = SIG_IGN; break;
        default: h = other; break;
        }
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = h;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

static void ignore_signal(int) {}

// A signal that ends the run while it writes must not leave the current
// suffix's partial outputs behind, suspended ones included.  Only unlink:
// a stream may be in the middle of a write.
static void unlink_partial_outputs() {
    for (out_stack_t* stk = cur_fpstack; stk != nullptr; stk = stk->stk_prev)
        if ((stk->stk_flags & STKF_SHARED_FILE) == 0 && stk->stk_fname != nullptr)
            unlink(stk->stk_fname);
    for (int ix = 0; ix < suspendCt; ix++) {
        const out_stack_t* stk = pSuspended[ix].pOutDesc;
        if ((stk->stk_flags & STKF_SHARED_FILE) == 0 && stk->stk_fname != nullptr)
            unlink(stk->stk_fname);
    }
}

static void cleanup_and_abort(int sig) {
    int code = ZEPHRIN_EXIT_SIGNAL + sig;
    in_signal_abort = true;
    if (processing_state == PROC_STATE_INIT) {
        fprintf(stderr, "Zephrin caught signal %d (%s) before initialization completed\n", sig,
                strsignal(sig));
        _exit(code);
    }
    put_oops_pfx(stderr);
    fprintf(stderr, "Zephrin aborting on signal %d (%s) in state %s\n", sig, strsignal(sig),
            state_name(processing_state));
    if (processing_state == PROC_STATE_ABORTING) {
        exit_cleanup(EXIT_PCLOSE_NOWAIT);
        _exit(code);
    }
    if (processing_state == PROC_STATE_EMITTING || processing_state == PROC_STATE_INCLUDING)
        unlink_partial_outputs();
    processing_state = PROC_STATE_ABORTING;
    setup_signals(SIG_DFL, SIG_DFL, SIG_DFL);
    if (current_tpl != nullptr) {
        int line = 0, fcode = -1;
        const char* fname = "pseudo-macro";
        if (cur_macro != nullptr) {
            line = cur_macro->md_line;
            fcode = cur_macro->md_code;
            fname = (fcode >= 0 && fcode < FUNC_CT) ? zp_fun_names[fcode] : "SELECT";
        }
        fprintf(stderr, "processing template %s\n            on line %d\n       for function %s (%d)\n",
                current_tpl->td_file != nullptr ? current_tpl->td_file : "NULL file name", line,
                fname, fcode);
    }
    if (HAVE_OPT(CORE)) {
        struct rlimit rl;
        if (getrlimit(RLIMIT_CORE, &rl) == 0) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_CORE, &rl);
        }
    }
    exit_cleanup(EXIT_PCLOSE_NOWAIT);
    abort();
}

// The report and abort run in the handler itself: jumping back to the entry
// would cross Guile and C++ frames.
static void catch_sig_and_bail(int sig) {
    switch (processing_state) {
    case PROC_STATE_ABORTING:
        exit_code = ZEPHRIN_EXIT_SIGNAL + sig;
        return;
    case PROC_STATE_DONE:
        return;
    default:
        exit_code = ZEPHRIN_EXIT_SIGNAL + sig;
        cleanup_and_abort(sig);
    }
}

// ---- the run -----------------------------------------------------------------

static void inner_main(int argc, char** argv) {
    atexit(done_check);
    try {
        initialize(argc, argv);

        processing_state = PROC_STATE_LOAD_DEFS;
        read_defs();

        processing_state = PROC_STATE_LOAD_TPL;
        templ_t* tpl = tpl_load(tpl_fname, nullptr);

        processing_state = PROC_STATE_EMITTING;
        process_tpl(tpl);

        processing_state = PROC_STATE_CLEANUP;
        cleanup(tpl);
    } catch (const zp_fatal_exit&) {
        // A fatal error outside any recovery point: already reported.
        exit(EXIT_FAILURE);
    }

    processing_state = PROC_STATE_DONE;
    setup_signals(SIG_DFL, SIG_IGN, SIG_DFL);
    exit_code = ZEPHRIN_EXIT_SUCCESS;
    done_check();
}

int main(int argc, char** argv) {
    // Generated text mostly goes to files and pipes: write it in large
    // blocks (every place that must show it earlier flushes explicitly).
    static char stdout_buf[1 << 16];
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, stdout_buf, _IOFBF, sizeof stdout_buf);
    setup_signals(ignore_signal, SIG_DFL, catch_sig_and_bail);
    trace_fp = stderr;
    zp_program_name = argv[0];
    prep_env();
    // Saved after the template-directory presets, so that resetting or
    // saving options keeps them exactly once.
    optionSaveState(&zephrinOptions);
    // Guile boots when something first needs it (zpBoot).
    zp_boot_note(argc, argv);
    inner_main(argc, argv);
    return 0;
}
