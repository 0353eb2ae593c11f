// Fuzz whole template runs: a small fixed definitions file is read, then the
// input (the first byte picks a pair of markers) is digested as a template
// and run into standard output (redirected to /dev/null), with real Guile.
//
// Side effects are fenced off: the server shell counts as failed to start
// (every shell command yields empty text, no process starts), the Scheme
// procedures that run programs, end the process or touch the file system
// raise an error, and output files may only have plain names, which are
// put in a private directory and removed after each input.  Each input runs
// in a fresh Scheme module.  Fatal errors throw (processing state INCLUDING
// while loading, EMITTING while running); Scheme errors and quit reach
// zp_scheme_exit_hook, which throws too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <libguile.h>

#include "defDirect.h"
#include "defFind.h"
#include "defLex.h"
#include "defLoad.h"
#include "defParse-fsm.h"
#include "expGuile.h"
#include "expOutput.h"
#include "tpLoad.h"
#include "tpProcess.h"
#include "zephrin.h"
#include "zpShell.h"
#include "zp_fuzz.h"

namespace {
struct harness_exit {};

const char defs_text[] =
    "zephrin definitions x;\n"
    "a = 1; b = \"two\";\n"
    "c = { d = 3; e[2] = four; };\n"
    "c = { d = 5; };\n";

// Scheme bindings replaced in the interpreter's root module: each raises an
// error instead of acting.
const char blocked_root[] =
    "system system* primitive-fork primitive-exit primitive-_exit execl execlp execle "
    "open-output-file open-file open open-fdes delete-file rename-file copy-file "
    "mkdir rmdir chmod chown lchown link symlink truncate-file utime mkstemp! mkstemp "
    "call-with-output-file with-output-to-file with-error-to-file chdir chroot "
    "putenv setenv unsetenv environ kill killpg raise setuid setgid seteuid setegid "
    "umask nice sleep usleep close-fdes dup2 dup->fdes fdes->ports redirect-port "
    "setsid setpgid pipe load primitive-load "
    "set-current-output-port set-current-error-port set-current-input-port";

// zephrin's own procedures in the user module: these raise an error
// outright, the output procedures only for a name that is not plain.
const char blocked_user[] = "chdir set-option";

// Called with the private output directory; returns the procedure that
// removes what the last input wrote there.
const char guard_text[] = R"SCM(
(lambda (dir)
(let* ((orig-delete (@ (guile) delete-file))
       (made '())
       (plain? (lambda (n)
         (and (string? n) (> (string-length n) 0) (<= (string-length n) 16)
              (not (char=? (string-ref n 0) #\.))
              (string-every (lambda (ch) (or (and (char<=? #\a ch) (char<=? ch #\z))
                                             (and (char<=? #\A ch) (char<=? ch #\Z))
                                             (and (char<=? #\0 ch) (char<=? ch #\9))
                                             (memv ch '(#\. #\_ #\-))))
                            n))))
       (wrap (lambda (sym)
         (let ((orig (module-ref (current-module) sym)))
           (module-define! (current-module) sym
             (lambda args
               (if (and (pair? args) (string? (car args)))
                   (if (plain? (car args))
                       (let ((path (string-append dir "/" (car args))))
                         (set! made (cons path made))
                         (apply orig path (cdr args)))
                       (scm-error 'misc-error #f "output name not plain: ~S" (list (car args)) #f))
                   (apply orig args))))))))
  (for-each wrap '(out-push-new out-push-add out-switch out-move))
  ;; A field width of a million or more asks for that much memory; as
  ;; asked, but it stops the fuzzing process.
  (for-each
    (lambda (sym)
      (let ((orig (module-ref (current-module) sym))
            (huge? (lambda (a)
              (and (string? a)
                   (let loop ((i 0) (run 0))
                     (cond ((>= run 6) #t)
                           ((>= i (string-length a)) #f)
                           ((char-numeric? (string-ref a i)) (loop (1+ i) (1+ run)))
                           (else (loop (1+ i) 0))))))))
        (module-define! (current-module) sym
          (lambda args
            (if (or-map huge? args)
                (scm-error 'misc-error #f "field width too large" '() #f))
            (apply orig args)))))
    '(extract sprintf printf fprintf zp-fprintf))
  (lambda ()
    (for-each (lambda (f) (false-if-exception (orig-delete f))) made)
    (set! made '()))))
)SCM";

SCM remove_outputs = SCM_BOOL_F;  // removes the files the last input made
SCM user_module = SCM_BOOL_F;

[[noreturn]] void scheme_exit(int) { throw harness_exit{}; }
[[noreturn]] void fw_exit_throw(int) { throw harness_exit{}; }

void block_all(SCM module, const char* names) {
    std::string list(names);
    std::string text = "(lambda (m) (for-each (lambda (s) (module-define! m s (lambda args "
                       "(scm-error 'misc-error #f \"blocked: ~S\" (list s) #f)))) '(" + list + ")))";
    SCM proc = scm_c_eval_string(text.c_str());
    scm_call_1(proc, module);
}

void read_fixed_defs() {
    lex_reset();
    dp_reset();
    directive_reset();
    DESC(DEFINE).stack.clear();
    scan_ctx_t* ctx = new_scan_ctx(sizeof(defs_text) - 1, "fuzz.def", 1);
    memcpy(ctx->scx_data, defs_text, sizeof(defs_text) - 1);
    base_ctx = cctx = ctx;
    processing_state = PROC_STATE_LOAD_DEFS;
    if (dp_run_fsm() != DP_ST_DONE) abort();
}

SCM call_remove(void*) { return scm_call_0(remove_outputs); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    trace_fp = fopen("/dev/null", "w");
    scm_init_guile();
    scribble_init();
    zp_init();
    init_scm();
    option_strequate("_-^");
    fw_exit_hook = fw_exit_throw;
    zp_scheme_exit_hook = scheme_exit;
    serv_id = -1;  // a failed start: shell commands yield empty text

    user_module = scm_gc_protect_object(scm_current_module());
    // Outputs go to a private directory (on a tmpfs when there is one: some
    // inputs write files in long loops), removed at exit.
    static char shm_dir[] = "/dev/shm/tpl_full_fuzz-XXXXXX";
    static char tmp_dir[] = "/tmp/tpl_full_fuzz-XXXXXX";
    static char* out_dir = mkdtemp(shm_dir) != nullptr ? shm_dir : mkdtemp(tmp_dir);
    if (out_dir == nullptr) abort();
    atexit([] { rmdir(out_dir); });
    remove_outputs = scm_gc_protect_object(
        scm_call_1(scm_c_eval_string(guard_text), scm_from_utf8_string(out_dir)));  // before blocking
    block_all(scm_c_resolve_module("guile"), blocked_root);
    block_all(user_module, blocked_user);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> buf = fuzz_tpl_text(data, size);
    if (buf.empty()) return 0;

    // A fresh module for each input, so that its definitions do not outlive it.
    SCM mod = scm_call_0(scm_c_eval_string("make-fresh-user-module"));
    scm_call_2(scm_c_eval_string("module-use!"), mod, user_module);
    scm_set_current_module(mod);

    serv_id = -1;
    read_fixed_defs();

    templ_t* tpl = nullptr;
    try {
        processing_state = PROC_STATE_INCLUDING;  // load errors throw
        tpl = digest_tpl(buf.data(), "fuzz.tpl");
        processing_state = PROC_STATE_EMITTING;
        curr_sfx = "* NONE *";
        curr_def_ctx = root_def_ctx;
        out_root = out_stack_t{STKF_SHARED_FILE | STKF_STATIC_NAME | STKF_NO_CHMOD, nullptr,
                               stdout, "stdout"};
        cur_fpstack = &out_root;
        gen_block(tpl, tpl->td_macros, tpl->td_macros + tpl->td_mac_ct);
        close_all_outputs();
    } catch (const zp_fatal_exit&) {
    } catch (const zp_abandon_output&) {
    } catch (const harness_exit&) {
    }
    zp_reset_run();
    processing_state = PROC_STATE_CLEANUP;
    if (tpl != nullptr) tpl_unload(tpl);
    processing_state = PROC_STATE_INIT;
    zp_guile_call(call_remove, nullptr);
    scm_set_current_module(user_module);
    return 0;
}
