// Output files: opening them onto the output stack and the read-only rule
// applied when they are closed.
#include "expOutput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

int outputDepth = 0;

[[noreturn]] static void out_fserr(const char* what, const char* name) {
    int err = errno;
    zp_abend_fmt("fserr %d: cannot %s %s:  %s\n", err, what, name, strerror(err));
}

void open_output_file(const char* fname, size_t nmsz, const char* mode, int flags) {
    out_stack_t* stk = static_cast<out_stack_t*>(fw_malloc(sizeof(out_stack_t)));
    memset(stk, 0, sizeof(*stk));
    char* name = static_cast<char*>(fw_malloc(nmsz + 1));
    memcpy(name, fname, nmsz);
    name[nmsz] = '\0';
    stk->stk_fname = name;

    if (mode[0] == 'w' && (flags & STKF_SHARED_FILE) == 0) {
        if (unlink(name) != 0 && errno != ENOENT) out_fserr("unlink", name);
    }
    // An output a former run left read-only may still be appended to.
    struct stat sb;
    if (stat(name, &sb) == 0 && access(name, W_OK) != 0) chmod(name, sb.st_mode | S_IWUSR);

    stk->stk_fp = fopen(name, mode);
    if (stk->stk_fp == nullptr) out_fserr("open for output", name);

    stk->stk_prev = cur_fpstack;
    stk->stk_flags = flags | STKF_ALLOCATED;
    cur_fpstack = stk;
    outputDepth++;
    ZP_TRACE(TRACE_SERVER_SHELL, "%s '%s' mode %s\n", "<unknown>", name, mode);

    if ((flags & STKF_TEMP) == 0 && HAVE_OPT(MAKE_DEP)) add_target_file(name);
}

void make_readonly() {
    fw_desc_t& d = DESC(WRITABLE);
    if (HAVE_OPT(WRITABLE)) return;
    if ((d.state & FWS_DISABLED) == 0) {
        // Neither form given: from now on outputs are read-only.  This one too.
        d.state = (d.state & ~FWS_SET) | FWS_DISABLED;
    }
    int fd = fileno(cur_fpstack->stk_fp);
    struct stat sb;
    if (fd >= 0 && fstat(fd, &sb) == 0)
        fchmod(fd, (sb.st_mode & 0555) | S_IRUSR);
}
