// Output files: opening them onto the output stack and the read-only rule
// applied when they are closed.
#include "expOutput.h"
#include "expExtract.h"
#include "zpDep.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int outputDepth = 0;

// A device or pipe named as an output (a suffix format or a pushed name may
// resolve to one) is not a file of the run's own: it is never removed,
// re-timed, made read-only or listed as a make target.
static int named_output_flags(const char* name) {
    struct stat sb;
    if (stat(name, &sb) == 0 && !S_ISREG(sb.st_mode))
        return STKF_SHARED_FILE | STKF_NO_CHMOD | STKF_TEMP;
    return 0;
}

void open_output_file(const char* fname, size_t nmsz, const char* mode, int flags) {
    out_stack_t* stk = static_cast<out_stack_t*>(fw_malloc(sizeof(out_stack_t)));
    memset(stk, 0, sizeof(*stk));
    char* name = static_cast<char*>(fw_malloc(nmsz + 1));
    memcpy(name, fname, nmsz);
    name[nmsz] = '\0';
    stk->stk_fname = name;

    flags |= named_output_flags(name);

    if (mode[0] == 'w' && (flags & STKF_SHARED_FILE) == 0) {
        // A temporary output was made empty just now: nothing to keep.
        if ((flags & STKF_TEMP) == 0) keep_replaced_output(name);
        if (unlink(name) != 0 && errno != ENOENT) zp_fserr(errno, "unlink", name);
    }
    // An output a former run left read-only may still be appended to.
    struct stat sb;
    if (stat(name, &sb) == 0 && access(name, W_OK) != 0) chmod(name, sb.st_mode | S_IWUSR);

    // Close-on-exec: the server shell and the commands it runs never hold
    // an output open.
    std::string fmode = std::string(mode) + "e";
    stk->stk_fp = fopen(name, fmode.c_str());
    if (stk->stk_fp == nullptr) zp_fserr(errno, "open for output", name);

    stk->stk_prev = cur_fpstack;
    stk->stk_flags = flags | STKF_ALLOCATED;
    cur_fpstack = stk;
    outputDepth++;
    ZP_TRACE(TRACE_SERVER_SHELL, "%s '%s' mode %s\n", "<unknown>", name, mode);

    if ((flags & STKF_TEMP) == 0 && HAVE_OPT(MAKE_DEP)) add_target_file(name);
}

// Outputs are read-only unless the option is enabled.  The option's state
// is left as it is: while neither form was chosen, extraction may still
// make later outputs writable.
void make_readonly() {
    if (HAVE_OPT(WRITABLE)) return;
    int fd = fileno(cur_fpstack->stk_fp);
    struct stat sb;
    if (fd >= 0 && fstat(fd, &sb) == 0)
        fchmod(fd, (sb.st_mode & 0555) | S_IRUSR);
}

// ---- the output stack procedures ----------------------------------------

#include <sys/time.h>

#include <climits>
#include <string>

#include "expGuile.h"
#include "expPrint.h"
#include "zpEpoch.h"
#include "funcEval.h"
#include "zpShell.h"

tSuspendName* pSuspended = nullptr;
int suspendCt = 0;
int suspAllocCt = 0;
char* pz_temp_tpl = nullptr;
size_t temp_tpl_dir_len = 0;

static SCM out_str(const char* text) { return scm_from_latin1_string(text); }

// Everything written to `stk` so far has reached its file: a full disk or a
// failed write ends the run naming the file rather than leaving it short.
static void out_check_written(out_stack_t* stk) {
    errno = 0;
    if (fflush(stk->stk_fp) == 0 && !ferror(stk->stk_fp)) return;
    if (errno == 0) errno = EIO;
    zp_fserr(errno, "write", stk->stk_fname);
}

static void push_named_output(SCM new_file, const char* mode) {
    const char* name = zp_scm2zchars(new_file, "new file");
    open_output_file(name, strlen(name), mode, 0);
}

// Newlines among the next `limit` bytes of `fp` (to its end when limit < 0).
// Reading a stream that is not readable only counts nothing.
static long count_newlines(FILE* fp, long limit) {
    bool had_error = ferror(fp) != 0;
    char buf[8192];
    long ct = 0;
    while (limit != 0) {
        size_t want = sizeof(buf);
        if (limit > 0 && static_cast<unsigned long>(limit) < want) want = static_cast<size_t>(limit);
        size_t got = fread(buf, 1, want, fp);
        if (got == 0) break;
        for (const char* p = buf; (p = static_cast<const char*>(memchr(p, '\n', buf + got - p))) != nullptr; p++)
            ct++;
        if (limit > 0) limit -= static_cast<long>(got);
    }
    if (!had_error) clearerr(fp);
    return ct;
}

SCM zp_scm_out_push_new(SCM new_file) {
    if (scm_is_string(new_file)) {
        push_named_output(new_file, "wb+");
        return SCM_UNDEFINED;
    }
    zp_scm_make_tmp_dir();
    std::string tmp(pz_temp_tpl);
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) zp_abend_fmt("failed to create temp file from %s", pz_temp_tpl);
    open_output_file(tmp.c_str(), tmp.size(), "wb+", STKF_TEMP);
    close(fd);
    return SCM_UNDEFINED;
}

SCM zp_scm_out_push_add(SCM new_file) {
    if (!scm_is_string(new_file)) zp_abend_at("No output file specified to add to");
    push_named_output(new_file, "ab+");
    return SCM_UNDEFINED;
}

// The whole text written to `stk` so far, as a new string.
static SCM read_back(out_stack_t* stk) {
    long size = ftell(stk->stk_fp);
    if (size <= 0) return scm_from_latin1_stringn("", 0);
    std::string text(static_cast<size_t>(size), '\0');
    rewind(stk->stk_fp);
    if (fread(text.data(), 1, text.size(), stk->stk_fp) != text.size()) {
        if (!ferror(stk->stk_fp)) errno = EIO;
        zp_fserr(errno, "re-read output", stk->stk_fname);
    }
    return scm_from_latin1_stringn(text.data(), text.size());
}

SCM zp_scm_out_pop(SCM ret_contents) {
    out_stack_t* stk = cur_fpstack;
    if (stk == nullptr || stk->stk_prev == nullptr)
        zp_abend_at("ERROR:  Cannot pop output with no output pushed\n");
    ZP_TRACE(TRACE_EXPRESSIONS, "%s %s%s\n", "<unknown>", stk->stk_fname,
             SCM_UNBNDP(ret_contents) ? "" : " #t");
    out_check_written(stk);
    SCM res = SCM_UNDEFINED;
    if (scm_is_bool(ret_contents) && scm_is_true(ret_contents)) res = read_back(stk);
    outputDepth--;
    out_close(false);
    return res;
}

// The first suspension record called `name`, or -1.
static int find_suspended(const char* name) {
    for (int ix = 0; ix < suspendCt; ix++)
        if (strcmp(pSuspended[ix].pzSuspendName, name) == 0) return ix;
    return -1;
}

// A run that fails while writing leaves no partial file behind, suspended
// outputs included: the recovery of the suffix only sees the stack.
static void purge_suspended_at_exit() {
    if (processing_state != PROC_STATE_EMITTING && processing_state != PROC_STATE_INCLUDING &&
        processing_state != PROC_STATE_ABORTING)
        return;
    for (int ix = 0; ix < suspendCt; ix++) {
        out_stack_t* stk = pSuspended[ix].pOutDesc;
        if (stk->stk_flags & (STKF_SHARED_FILE | STKF_TEMP)) continue;
        fclose(stk->stk_fp);
        unlink(stk->stk_fname);
    }
}

SCM zp_scm_out_suspend(SCM susp_nm) {
    out_stack_t* stk = cur_fpstack;
    if (stk == nullptr || stk->stk_prev == nullptr)
        zp_abend_at("ERROR:  Cannot pop output with no output pushed");
    if (!scm_is_string(susp_nm)) zp_scm_wrong_type("out-suspend", 1, susp_nm);
    if (suspendCt >= suspAllocCt) {
        if (pSuspended == nullptr) atexit(purge_suspended_at_exit);
        suspAllocCt += 8;
        pSuspended = static_cast<tSuspendName*>(
            fw_realloc(pSuspended, static_cast<size_t>(suspAllocCt) * sizeof(tSuspendName)));
    }
    const char* name = fw_strdup(zp_scm2zchars(susp_nm, "suspend name"));
    pSuspended[suspendCt++] = tSuspendName{name, stk};
    ZP_TRACE(TRACE_EXPRESSIONS, "%s %s as '%s'\n", "<unknown>", stk->stk_fname, name);
    cur_fpstack = stk->stk_prev;
    outputDepth--;
    return SCM_UNDEFINED;
}

SCM zp_scm_out_resume(SCM susp_nm) {
    const char* name = zp_scm2zchars(susp_nm, "resume name");
    int ix = find_suspended(name);
    if (ix < 0) zp_abend_fmt("ERROR: no output file was suspended as '%s'\n", name);
    out_stack_t* stk = pSuspended[ix].pOutDesc;
    stk->stk_prev = cur_fpstack;
    cur_fpstack = stk;
    free(const_cast<char*>(pSuspended[ix].pzSuspendName));
    pSuspended[ix] = pSuspended[--suspendCt];
    outputDepth++;
    ZP_TRACE(TRACE_EXPRESSIONS, "%s %s from '%s'\n", "<unknown>", stk->stk_fname, name);
    return SCM_UNDEFINED;
}

SCM zp_scm_out_emit_suspended(SCM susp_nm) {
    zp_scm_out_resume(susp_nm);
    return zp_scm_out_pop(SCM_BOOL_T);
}

SCM zp_scm_zp_fprintf(SCM port, SCM fmt, SCM alist) {
    SCM text = zp_scm_sprintf(fmt, alist);
    out_stack_t* target = nullptr;
    if (scm_is_string(port)) {
        int ix = find_suspended(zp_scm2zchars(port, "resume name"));
        if (ix >= 0) target = pSuspended[ix].pOutDesc;
    } else if (scm_is_signed_integer(port, 0, INT_MAX)) {
        target = cur_fpstack;
        for (int n = scm_to_int(port); n > 0 && target != nullptr; n--) target = target->stk_prev;
    }
    if (target == nullptr || target->stk_fp == nullptr) zp_abend_at("zp-fprintf: 'port' is invalid");

    // The target is the current output only while the text is written.
    struct restore_t {
        out_stack_t* saved;
        ~restore_t() { cur_fpstack = saved; }
    } restore{cur_fpstack};
    cur_fpstack = target;
    zp_scm_emit(scm_list_1(text));
    return SCM_UNDEFINED;
}

// The entry now names `name`, a heap copy it owns.
static void rename_entry(out_stack_t* stk, const char* name) {
    if ((stk->stk_flags & STKF_STATIC_NAME) == 0) free(const_cast<char*>(stk->stk_fname));
    stk->stk_fname = fw_strdup(name);
    stk->stk_flags &= ~STKF_STATIC_NAME;
}

SCM zp_scm_out_move(SCM new_file) {
    if (!scm_is_string(new_file)) zp_scm_wrong_type("out-move", 1, new_file);
    out_stack_t* stk = cur_fpstack;
    if (stk == nullptr) return SCM_UNDEFINED;
    const char* name = zp_scm2zchars(new_file, "new file name");
    ZP_TRACE(TRACE_SERVER_SHELL, "%s %s to %s\n", "<unknown>", stk->stk_fname, name);
    if (strcmp(name, stk->stk_fname) == 0) return SCM_UNDEFINED;

    // A shared stream (standard output, a device) has no file of ours to
    // rename: only the name it goes by changes.
    if ((stk->stk_flags & STKF_SHARED_FILE) == 0) {
        keep_replaced_output(name);
        if (rename(stk->stk_fname, name) != 0) {
            int err = errno;
            zp_fserr(err, "rename", (std::string(stk->stk_fname) + " to " + name).c_str());
        }
        if (HAVE_OPT(MAKE_DEP)) {
            rm_target_file(stk->stk_fname);
            add_target_file(name);
        }
    }
    rename_entry(stk, name);
    return SCM_UNDEFINED;
}

SCM zp_scm_out_switch(SCM new_file) {
    out_stack_t* stk = cur_fpstack;
    if (!scm_is_string(new_file) || stk == nullptr) return SCM_UNDEFINED;
    const char* name = zp_scm2zchars(new_file, "new file name");
    if (strcmp(name, stk->stk_fname) == 0) return SCM_UNDEFINED;

    out_check_written(stk);
    if ((stk->stk_flags & STKF_NO_CHMOD) == 0) make_readonly();
    int new_flags = named_output_flags(name);
    if (new_flags == 0) {
        keep_replaced_output(name);
        if (unlink(name) != 0 && errno != ENOENT) zp_fserr(errno, "unlink", name);
    }

    if (stk->stk_flags & STKF_SHARED_FILE) {
        // Not our stream to reopen: standard output stays as it is.
        FILE* fp = fopen(name, "wb+e");
        if (fp == nullptr) zp_fserr(errno, "freopen", name);
        if (stk->stk_fp != stdout) fclose(stk->stk_fp);
        stk->stk_fp = fp;
        stk->stk_flags &= ~(STKF_SHARED_FILE | STKF_NO_CHMOD | STKF_TEMP);
    } else {
        if (freopen(name, "wb+e", stk->stk_fp) != stk->stk_fp) {
            int err = errno;
            // The old stream is gone; the recovery still closes and removes
            // the old (complete) file through this entry.
            stk->stk_fp = fopen("/dev/null", "we");
            if (stk->stk_fp == nullptr) stk->stk_fp = tmpfile();
            stk->stk_flags |= STKF_NO_CHMOD;
            errno = err;
            zp_fserr(errno, "freopen", name);
        }
        time_t mtime = stamp_output_file(stk->stk_fname);
        if (start_time >= mtime) start_time = mtime - 1;
    }
    stk->stk_flags |= new_flags;
    ZP_TRACE(TRACE_SERVER_SHELL, "%s from %s to '%s'\n", "<unknown>", stk->stk_fname, name);
    rename_entry(stk, name);
    return SCM_UNDEFINED;
}

SCM zp_scm_out_delete() {
    if (cur_fpstack == nullptr) return SCM_UNDEFINED;  // no output to abandon
    ZP_TRACE(TRACE_SERVER_SHELL, "NOTE:  skipping file '%s'\n", cur_fpstack->stk_fname);
    if (HAVE_OPT(MAKE_DEP)) rm_target_file(cur_fpstack->stk_fname);
    outputDepth = 1;
    throw zp_abandon_output{};
}

SCM zp_scm_out_depth() { return scm_from_int(outputDepth); }

SCM zp_scm_out_name() {
    if (cur_fpstack == nullptr) return SCM_UNDEFINED;
    return out_str(cur_fpstack->stk_fname);
}

SCM zp_scm_out_line() {
    if (cur_fpstack == nullptr) return SCM_UNDEFINED;
    FILE* fp = cur_fpstack->stk_fp;
    long pos = ftell(fp);
    if (pos <= 0) return scm_from_int(1);
    rewind(fp);
    long ct = count_newlines(fp, pos);
    fseek(fp, pos, SEEK_SET);
    return scm_from_long(ct + 1);
}

SCM zp_scm_output_file_next_line(SCM num_or_fmt, SCM fmt) {
    out_stack_t* stk = cur_fpstack;
    if (stk == nullptr) return SCM_UNDEFINED;
    long offset = 1;
    if (scm_is_number(num_or_fmt)) {
        if (!scm_is_signed_integer(num_or_fmt, INT_MIN, INT_MAX))
            zp_scm_wrong_type("output-file-next-line", 1, num_or_fmt);
        offset = scm_to_int(num_or_fmt);
    } else {
        fmt = num_or_fmt;
    }
    const char* f = scm_is_string(fmt) ? zp_scm2zchars(fmt, "file/line format") : "# %2$d \"%1$s\"";

    const char* name = "* temp file *";
    long line = 0;
    if ((stk->stk_flags & STKF_TEMP) == 0) {
        name = stk->stk_fname;
        long pos = ftell(stk->stk_fp);
        if (pos >= 0 && fseek(stk->stk_fp, 0, SEEK_SET) == 0) {
            line = offset + 1 + count_newlines(stk->stk_fp, -1);
            fseek(stk->stk_fp, pos, SEEK_SET);
        }
    }
    fv_arg_t args[2] = {fv_str(name), fv_int(line)};
    char* res = nullptr;
    if (fv_asprintfv(&res, f, args, 2) < 0 || res == nullptr) return SCM_UNDEFINED;
    SCM s = out_str(res);
    free(res);
    return s;
}

// `text` inside a Scheme string literal.
static std::string scheme_quoted(const std::string& text) {
    std::string res;
    for (char c : text) {
        if (c == '"' || c == '\\') res += '\\';
        res += c;
    }
    return res;
}

SCM zp_scm_make_tmp_dir() {
    if (pz_temp_tpl != nullptr) return SCM_UNDEFINED;
    static const char cmd[] = "mk_tmp_dir ; echo ${tmp_dir}/zp-XXXXXX";
    static const char tail[] = "/zp-XXXXXX";
    char* ans = shell_cmd(cmd);
    size_t len = ans != nullptr ? strlen(ans) : 0;
    if (len <= sizeof(tail) - 1 || strcmp(ans + len - (sizeof(tail) - 1), tail) != 0) {
        std::string what = ans != nullptr ? ans : cmd;
        free(ans);
        zp_abend_fmt("failed to create temp file from %s", what.c_str());
    }
    pz_temp_tpl = ans;
    temp_tpl_dir_len = len - 9;

    // The directory goes single-quoted into the clean-up command, so that
    // no blank or shell character in it widens what is removed.
    std::string dir(ans, len - (sizeof(tail) - 1));
    std::string sh_dir = "'";
    for (char c : dir) sh_dir += c == '\'' ? std::string("'\\''") : std::string(1, c);
    sh_dir += '\'';
    std::string scm = "(set! tmp-dir \"" + scheme_quoted(dir) + "\")\n(add-cleanup \"" +
                      scheme_quoted("test \"${VERBOSE:-false}\" = true || rm -rf " + sh_dir) + "\")";
    zp_scm_c_eval_string_from_file_line(scm.c_str(), "expOutput.cpp", __LINE__);
    return SCM_UNDEFINED;
}

static bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
static char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

SCM zp_scm_make_header_guard(SCM name) {
    if (cur_fpstack == nullptr) return SCM_UNDEFINED;
    const char* out_nm = cur_fpstack->stk_fname;
    const char* pfx = scm_is_string(name) ? zp_scm2zchars(name, "header prefix") : "";
    if (*pfx == '\0') pfx = "HEADER";

    std::string guard;
    for (const char* p = pfx; *p != '\0'; p++) guard += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    for (const char* p = out_nm; *p != '\0';) {
        if (is_ascii_alnum(*p)) {
            guard += '_';
            while (is_ascii_alnum(*p)) guard += ascii_upper(*p++);
        } else {
            while (*p != '\0' && !is_ascii_alnum(*p)) p++;
            if (*p == '\0') guard += '_';  // a non-alphanumeric tail
        }
    }
    guard += "_GUARD";

    scm_c_define("header-file", out_str(out_nm));
    scm_c_define("header-guard", out_str(guard.c_str()));
    return out_str(("#ifndef " + guard + "\n#define " + guard + " 1").c_str());
}
