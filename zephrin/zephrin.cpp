// The program driver: entry, processing states, fatal errors, signals and
// the end-of-run check that fixes the exit status.
#include "zephrin.h"

#include <libguile.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "defDump.h"
#include "defLoad.h"
#include "expGuile.h"
#include "expOutput.h"
#include "tpLoad.h"
#include "tpProcess.h"
#include "zpBoot.h"
#include "zpInit.h"
#include "zp_std_fds.h"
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
    if (was == PROC_STATE_EMITTING || was == PROC_STATE_INCLUDING) throw zp_fatal_exit{};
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

void zp_fserr(int err, const char* what, const char* name) {
    zp_abend_fmt("fserr %d: cannot %s %s:  %s\n", err, what, name, strerror(err));
}

// ---- end of run --------------------------------------------------------------

void exit_cleanup(wait_for_pclose_enum_t wait_mode) {
    static bool done = false;
    if (done) {
        ZP_TRACE(TRACE_DEBUG_MESSAGE, "exit_cleanup re-done\n");
        return;
    }
    done = true;

    if (scm_initialized_p) {
        // The clean-up commands templates collected run once, detached, with
        // all their output discarded.
        static const char cleanup_cmd[] =
            "(if (and (defined? 'shell-cleanup) (> (string-length shell-cleanup) 0))"
            " (shellf \"( (%s) >/dev/null 2>&1 & )\" shell-cleanup) )";
        const char* saved = last_scm_cmd;
        last_scm_cmd = cleanup_cmd;
        try {
            zp_scm_c_eval_string_from_file_line(cleanup_cmd, "zephrin-cleanup", 1);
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
    FILE* fp = fopen(cgi_stderr, "re");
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
//
// A signal that ends the run is handled in the handler itself: jumping back
// to the entry would cross Guile and C++ frames.  The handler may have
// interrupted anything (malloc, stdio, the collector), so it only makes
// system calls: the report is formatted into a buffer on the stack and
// written with write(2), the partial outputs are unlinked, the server shell
// is stopped with its process group, and the signal is raised again with
// its default action so that the parent sees what ended the run.

// The descriptions of the signals, made when the handlers are installed:
// strsignal itself may not be called in a handler.
static char sig_descr[NSIG][40];

static void fill_sig_descr() {
    for (int sig = 1; sig < NSIG; sig++) {
        const char* d = strsignal(sig);
        snprintf(sig_descr[sig], sizeof sig_descr[sig], "%s", d != nullptr ? d : "");
    }
}

// Whether a signal is left to the sanitizer's own handler (it reports the
// crash with a stack).
static bool left_to_sanitizer(int sig) {
#if defined(__SANITIZE_ADDRESS__)
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
#else
    (void)sig;
    return false;
#endif
#else
    (void)sig;
    return false;
#endif
}

static void setup_signals(sighandler_proc_t* chld, sighandler_proc_t* abrt, sighandler_proc_t* other) {
    if (sig_descr[SIGINT][0] == '\0') fill_sig_descr();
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
        if (left_to_sanitizer(sig)) continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = h;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

static void ignore_signal(int) {}

namespace {
// A message assembled without allocation, for the signal handler.
struct sig_msg_t {
    char buf[1024];
    size_t len = 0;
    sig_msg_t& operator<<(const char* text) {
        if (text == nullptr) text = "";
        while (*text != '\0' && len < sizeof buf) buf[len++] = *text++;
        return *this;
    }
    sig_msg_t& operator<<(int n) {
        char digits[12];
        int k = 0;
        unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
        do {
            digits[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (n < 0 && len < sizeof buf) buf[len++] = '-';
        while (k > 0 && len < sizeof buf) buf[len++] = digits[--k];
        return *this;
    }
    void write_to(int fd) const {
        size_t done = 0;
        while (done < len) {
            ssize_t n = write(fd, buf + done, len - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
};
}  // namespace

static const char* sig_text(int sig) { return sig > 0 && sig < NSIG ? sig_descr[sig] : ""; }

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

// End the process by `sig` itself, its default action restored; the other
// signals stay blocked.
[[noreturn]] static void reraise(int sig, int code) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(code);  // a signal whose default action is to be ignored
}

static void cleanup_and_abort(int sig) {
    int code = ZEPHRIN_EXIT_SIGNAL + sig;
    // Further signals wait: the first one finishes the abort and ends the run.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    sig_msg_t msg;
    if (processing_state == PROC_STATE_INIT) {
        msg << "Zephrin caught signal " << sig << " (" << sig_text(sig)
            << ") before initialization completed\n";
        msg.write_to(STDERR_FILENO);
        _exit(code);
    }
    if (oops_pfx != nullptr) {
        msg << oops_pfx;
        oops_pfx = "";
    }
    msg << "Zephrin aborting on signal " << sig << " (" << sig_text(sig) << ") in state "
        << state_name(processing_state) << "\n";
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
        msg << "processing template "
            << (current_tpl->td_file != nullptr ? current_tpl->td_file : "NULL file name")
            << "\n            on line " << line << "\n       for function " << fname << " ("
            << fcode << ")\n";
    }
    msg.write_to(STDERR_FILENO);
    kill_server_group();
    if (HAVE_OPT(CORE)) {
        // A core was asked for: end by SIGABRT, whose default action leaves one.
        struct rlimit rl;
        if (getrlimit(RLIMIT_CORE, &rl) == 0) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_CORE, &rl);
        }
        reraise(SIGABRT, code);
    }
    reraise(sig, code);
}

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
        if (HAVE_OPT(DUMP_DEFINITIONS)) {
            dump_defs_json(stdout);
            processing_state = PROC_STATE_DONE;
            exit_code = ZEPHRIN_EXIT_SUCCESS;
            done_check();
        }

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

int zephrin_main(int argc, char** argv) {
    zp_open_std_fds();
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
