// Running a template once per output suffix, the output stack's closing
// side, and the recovery that removes a failed suffix's outputs.
#include "tpProcess.h"

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "defFind.h"
#include "expOutput.h"
#include "functions.h"
#include "zpEpoch.h"

out_stack_t* cur_fpstack = nullptr;
out_stack_t  out_root;
out_spec_t*  output_specs = nullptr;
const char*  curr_sfx = nullptr;

static const char cgi_header[] = "content-type: text/html\n\n";

void add_out_spec(out_spec_t* spec) {
    out_spec_t** tail = &output_specs;
    while (*tail != nullptr) tail = &(*tail)->os_next;
    spec->os_next = nullptr;
    *tail = spec;
}

static void free_first_spec() {
    out_spec_t* spec = output_specs;
    output_specs = spec->os_next;
    if (spec->os_dealloc_fmt) free(const_cast<char*>(spec->os_file_fmt));
    free(spec);
}

static void free_all_specs() {
    while (output_specs != nullptr) free_first_spec();
}

// The current definition context goes back to the root for every output.
static void reset_def_context() { curr_def_ctx = root_def_ctx; }

// ---- running macros ----

static void trace_macro(templ_t* tpl, macro_t* mac) {
    fprintf(trace_fp, "%-10s (%2X) in %s at line %d\n", mac_func_name(mac->md_code),
            static_cast<unsigned>(mac->md_code), tpl->td_file, mac->md_line);
    if (mac->md_txt_off != 0) {
        const char* txt = pool_text(tpl, mac->md_txt_off);
        size_t len = strcspn(txt, "\n");
        fprintf(trace_fp, "  %.*s\n", static_cast<int>(len < 32 ? len : 32), txt);
    }
}

nesting_guard::nesting_guard(int& depth, const char* what) : depth_(depth) {
    if (++depth_ > max_block_depth) {
        depth_ = 0;  // the report and the recovery nest no further
        zp_abend_fmt("%s nested too deeply (limit %d)", what, max_block_depth);
    }
}

nesting_guard::~nesting_guard() {
    if (depth_ > 0) depth_--;
}

void gen_block(templ_t* tpl, macro_t* mac, macro_t* emac) {
    // Every nested block body, INCLUDE and macro call runs through here.
    static int depth = 0;
    nesting_guard guard(depth, "blocks, INCLUDEs and macro calls");
    current_tpl = tpl;
    while (mac != nullptr && mac < emac) {
        scribble_free();
        if (OPT_VALUE_TRACE >= TRACE_EVERYTHING) trace_macro(tpl, mac);
        cur_macro = mac;
        int code = mac->md_code;
        mac = load_procs[(code >= 0 && code < FUNC_CT) ? code : FTYP_BOGUS](tpl, mac);
    }
}

// ---- closing outputs ----

void flush_outputs() {
    for (out_stack_t* stk = cur_fpstack; stk != nullptr; stk = stk->stk_prev)
        if (stk->stk_fp != nullptr) fflush(stk->stk_fp);
    fflush(stdout);
}

void out_close(bool purge) {
    out_stack_t* stk = cur_fpstack;
    if ((stk->stk_flags & STKF_NO_CHMOD) == 0) make_readonly();
    ZP_TRACE(TRACE_SERVER_SHELL, "%s '%s'\n", "<unknown>", stk->stk_fname);

    // Standard output stays open for whatever the run writes after this.
    // A write that failed (a full disk) must not end as a short file that
    // looks complete: the file is removed and the run fails, naming it.
    int wr_err = 0;
    if (stk->stk_fp == stdout) {
        if (fflush(stdout) != 0 || ferror(stdout)) wr_err = errno != 0 ? errno : EIO;
    } else {
        if (fflush(stk->stk_fp) != 0 || ferror(stk->stk_fp)) wr_err = errno != 0 ? errno : EIO;
        if (fclose(stk->stk_fp) != 0 && wr_err == 0) wr_err = errno != 0 ? errno : EIO;
    }
    stk->stk_fp = nullptr;
    bool report = wr_err != 0 && !purge;
    if (report) purge = true;
    char* failed_name = report ? fw_strdup(stk->stk_fname) : nullptr;

    if ((stk->stk_flags & STKF_SHARED_FILE) == 0) {
        if (purge) {
            unlink(stk->stk_fname);
        } else {
            time_t mtime = stamp_output_file(stk->stk_fname);
            if (start_time >= mtime) start_time = mtime - 1;
        }
    }
    if ((stk->stk_flags & STKF_STATIC_NAME) == 0) free(const_cast<char*>(stk->stk_fname));
    stk->stk_fname = nullptr;

    if (stk->stk_flags & STKF_ALLOCATED) {
        cur_fpstack = stk->stk_prev;
        free(stk);
    } else {
        cur_fpstack = nullptr;  // the bottom entry: the suffix's outputs are all closed
    }
    if (report)
        zp_fserr(wr_err, "write", failed_name);
}

// Close every output of the current suffix, the bottom one last.
static void close_all(bool purge) {
    while (cur_fpstack != nullptr) out_close(purge);
}

void close_all_outputs() { close_all(false); }
void purge_all_outputs() { close_all(true); }

// ---- one suffix ----

static void open_output(out_spec_t* spec) {
    const char* sfx = spec->os_sfx;
    bool skip = strcmp(sfx, "null") == 0;
    for (const std::string& s : STACK_OPT(SKIP_SUFFIX))
        if (s == sfx) skip = true;
    if (skip) {
        static const char null_dev[] = "/dev/null";
        open_output_file(null_dev, sizeof(null_dev) - 1, "wb+",
                         STKF_SHARED_FILE | STKF_NO_CHMOD | STKF_TEMP);
        return;
    }

    const char* base = OPT_ARG(BASE_NAME) != nullptr ? OPT_ARG(BASE_NAME) : "";
    const char* slash = strrchr(base, '/');
    if (slash != nullptr) base = slash + 1;
    std::string stem(base);
    size_t dot = stem.find('.');
    if (dot != std::string::npos) {
        if (dot >= 1024) zp_abend_at("--base-name name is too long");
        stem.resize(dot);
    }

    fv_arg_t args[2] = {fv_str(stem.c_str()), fv_str(sfx)};
    char* fname = nullptr;
    if (fv_asprintfv(&fname, spec->os_file_fmt, args, 2) < 0 || fname == nullptr)
        zp_abend_fmt("Cannot format file name:  \"%s\", %s, %s", spec->os_file_fmt,
                     stem.c_str(), sfx);
    open_output_file(fname, strlen(fname), "wb+", 0);
    free(fname);
}

// Produce the outputs of the first suffix record.  A fatal error ends the
// run after removing them; abandonment removes them and goes on.
static void do_suffix_tpl(templ_t* tpl) {
    out_spec_t* spec = output_specs;
    cur_macro = nullptr;  // errors opening the output name no macro
    try {
        if (OPT_VALUE_TRACE >= TRACE_EVERYTHING) {
            fprintf(trace_fp, "Starting %s template\n", spec->os_sfx);
            fflush(trace_fp);
        }
        open_output(spec);
        out_stack_t* pushed = cur_fpstack;
        out_root = *pushed;
        out_root.stk_flags &= ~STKF_ALLOCATED;
        out_root.stk_prev = nullptr;
        free(pushed);
        cur_fpstack = &out_root;

        curr_sfx = spec->os_sfx;
        reset_def_context();
        gen_block(tpl, tpl->td_macros, tpl->td_macros + tpl->td_mac_ct);
        close_all(false);
    } catch (const zp_abandon_output&) {  // drop this suffix, go on
        close_all(true);
        last_scm_cmd = nullptr;
    } catch (const zp_fatal_exit&) {
        close_all(true);
        processing_state = PROC_STATE_ABORTING;
        free_all_specs();
        exit(EXIT_FAILURE);
    }
    free_first_spec();
}

// ---- standard output ----

// CGI mode: the text goes to a private stream first, so that a content
// type line can be put in front of it when it has none.
static void run_cgi_tpl(templ_t* tpl) {
    FILE* fp = tmpfile();
    if (fp == nullptr) zp_abend_fmt("failed to create temp file from %s", "tmpfile");
    out_stack_t* stk = static_cast<out_stack_t*>(fw_malloc(sizeof(out_stack_t)));
    *stk = out_stack_t{STKF_ALLOCATED | STKF_SHARED_FILE | STKF_STATIC_NAME | STKF_NO_CHMOD |
                           STKF_TEMP,
                       cur_fpstack, fp, "* temp file *"};
    cur_fpstack = stk;
    outputDepth++;

    gen_block(tpl, tpl->td_macros, tpl->td_macros + tpl->td_mac_ct);
    while (cur_fpstack != stk && cur_fpstack != nullptr) out_close(false);

    long size = ftell(fp);
    char* text = static_cast<char*>(fw_malloc(size > 0 ? static_cast<size_t>(size) + 1 : 1));
    size_t got = 0;
    if (size > 0) {
        rewind(fp);
        got = fread(text, 1, static_cast<size_t>(size), fp);
    }
    text[got] = '\0';
    outputDepth--;
    out_close(false);

    if (got < 13 || strncasecmp(text, cgi_header, 13) != 0) fputs(cgi_header, stdout);
    fwrite(text, 1, got, stdout);
    free(text);
}

static void do_stdout_tpl(templ_t* tpl) {
    last_scm_cmd = nullptr;
    try {
        curr_sfx = "* NONE *";
        reset_def_context();
        // Standard output is not ours: never removed, re-timed or made read-only.
        out_root = out_stack_t{STKF_SHARED_FILE | STKF_STATIC_NAME | STKF_NO_CHMOD, nullptr,
                               stdout, "stdout"};
        cur_fpstack = &out_root;
        ZP_TRACE(TRACE_EVERYTHING, "Starting stdout template\n");

        if (oops_pfx == nullptr || *oops_pfx == '\0')
            gen_block(tpl, tpl->td_macros, tpl->td_macros + tpl->td_mac_ct);
        else
            run_cgi_tpl(tpl);
        close_all(false);
    } catch (const zp_abandon_output&) {
        if (oops_pfx != nullptr && *oops_pfx != '\0') {
            fprintf(stdout, "%soutput was abandoned\n", oops_pfx);
            oops_pfx = "";
        }
        close_all(true);
    } catch (const zp_fatal_exit&) {
        close_all(true);
        exit(EXIT_FAILURE);
    }
}

void process_tpl(templ_t* tpl) {
    if (output_specs == nullptr) {
        do_stdout_tpl(tpl);
        return;
    }
    last_scm_cmd = nullptr;
    while (output_specs != nullptr) do_suffix_tpl(tpl);
}
